// How many TLS handshakes per second GnuTLS reaches against a server on
// 127.0.0.1, without the tool around it: <threads> threads share
// <handshakes> connections, each made, shaken hands over (TLS 1.3 or 1.2,
// the certificate checked against the CA file and the address 127.0.0.1, as
// the tool does) and closed. With --query each connection also carries one
// DNS query over TLS for <n>.bench.ovelund.test and reads its reply first:
// the work the tool does for each query it sends over TLS.
//
//   ovelund_handshake_rate <port> <CA file> <handshakes> <threads> [--query]
//
// Prints "<completed> <failed> <seconds>" on standard output, the seconds
// from the moment every thread is ready to the end of the last connection;
// the first failure goes to standard error.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "base/log.h"
#include "base/parse_int.h"
#include "dns/query.h"
#include "loopback_stream.h"

namespace {

using ovelund::Error;
using ovelund::Result;
using ovelund::Status;
using ovelund::fail;

// The tool's choice of versions.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
constexpr const char* expectedName = "127.0.0.1";
constexpr unsigned timeoutMilliseconds = 10000;
constexpr std::int64_t maxThreads = 10000;
constexpr std::int64_t maxHandshakes = 100000000;

struct FreeCredentials {
    void operator()(gnutls_certificate_credentials_t credentials) const
    {
        gnutls_certificate_free_credentials(credentials);
    }
};
using Credentials = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, FreeCredentials>;

struct Deinit {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using Session = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, Deinit>;

Error tlsError(std::string_view operation, int code)
{
    return Error(std::string(operation) + ": " + gnutls_strerror(code));
}

Result<Credentials> loadCa(const std::string& caFile)
{
    gnutls_certificate_credentials_t raw = nullptr;
    if (const int code = gnutls_certificate_allocate_credentials(&raw); code != GNUTLS_E_SUCCESS) {
        return std::unexpected(tlsError("allocate credentials", code));
    }
    Credentials credentials(raw);
    const int loaded = gnutls_certificate_set_x509_trust_file(raw, caFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (loaded < 0) return std::unexpected(tlsError("load " + caFile, loaded));
    if (loaded == 0) return fail("load " + caFile + ": no certificate");
    return credentials;
}

Status sendAll(gnutls_session_t session, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = gnutls_record_send(session, bytes.data(), bytes.size());
        if (sent < 0) {
            if (gnutls_error_is_fatal(static_cast<int>(sent)) == 0) continue;
            return std::unexpected(tlsError("send", static_cast<int>(sent)));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Status receiveAll(gnutls_session_t session, std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = gnutls_record_recv(session, bytes.data(), bytes.size());
        if (got == 0) return fail("receive: connection closed");
        if (got < 0) {
            if (gnutls_error_is_fatal(static_cast<int>(got)) == 0) continue;
            return std::unexpected(tlsError("receive", static_cast<int>(got)));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

// One query framed by its length, and its reply read whole.
Status exchangeQuery(gnutls_session_t session, std::size_t index)
{
    auto query = ovelund::dns::buildQuery(std::to_string(index + 1) + ".bench.ovelund.test", ovelund::dns::RecordType::A);
    if (!query) return std::unexpected(query.error());
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query->size() >> 8),
                                     static_cast<std::uint8_t>(query->size() & 0xff)};
    framed.insert(framed.end(), query->begin(), query->end());
    if (auto sent = sendAll(session, framed); !sent) return sent;
    std::array<std::uint8_t, 2> length{};
    if (auto got = receiveAll(session, length); !got) return got;
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (auto got = receiveAll(session, reply); !got) return got;
    if (reply.size() < 2 || reply[0] != (*query)[0] || reply[1] != (*query)[1]) return fail("reply to another query");
    return {};
}

Status connection(std::uint16_t port, gnutls_certificate_credentials_t credentials, bool query, std::size_t index)
{
    auto fd = ovelund::bench::connectLoopbackStream(port);
    if (!fd) return std::unexpected(fd.error());
    gnutls_session_t raw = nullptr;
    if (const int code = gnutls_init(&raw, GNUTLS_CLIENT); code != GNUTLS_E_SUCCESS) {
        return std::unexpected(tlsError("init", code));
    }
    Session session(raw);
    if (const int code = gnutls_priority_set_direct(raw, priorities, nullptr); code != GNUTLS_E_SUCCESS) {
        return std::unexpected(tlsError("priorities", code));
    }
    if (const int code = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials); code != GNUTLS_E_SUCCESS) {
        return std::unexpected(tlsError("credentials", code));
    }
    gnutls_session_set_verify_cert(raw, expectedName, 0);
    gnutls_transport_set_int(raw, fd->get());
    gnutls_handshake_set_timeout(raw, timeoutMilliseconds);
    gnutls_record_set_timeout(raw, timeoutMilliseconds);
    int code = 0;
    do {
        code = gnutls_handshake(raw);
    } while (code < 0 && gnutls_error_is_fatal(code) == 0);
    if (code < 0) return std::unexpected(tlsError("handshake", code));
    if (query) {
        if (auto exchanged = exchangeQuery(raw, index); !exchanged) return exchanged;
    }
    // As the tool closes: the closing alert, no wait for the server's.
    gnutls_bye(raw, GNUTLS_SHUT_WR);
    return {};
}

Result<std::int64_t> argument(const char* text, std::string_view what, std::int64_t low, std::int64_t high)
{
    auto parsed = ovelund::parseInt(text);
    if (!parsed) return fail(what, parsed.error());
    if (*parsed < low || *parsed > high) {
        return fail(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high));
    }
    return *parsed;
}

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_handshake_rate: " + text);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool query = argc == 6 && std::string_view(argv[5]) == "--query";
    if (argc != 5 && !query) {
        return fatal("usage: ovelund_handshake_rate <port> <CA file> <handshakes> <threads> [--query]");
    }
    auto port = argument(argv[1], "port", 1, 65535);
    if (!port) return fatal(port.error().text());
    auto handshakes = argument(argv[3], "handshakes", 1, maxHandshakes);
    if (!handshakes) return fatal(handshakes.error().text());
    auto threadCount = argument(argv[4], "threads", 1, maxThreads);
    if (!threadCount) return fatal(threadCount.error().text());
    auto credentials = loadCa(argv[2]);
    if (!credentials) return fatal(credentials.error().text());

    const auto total = static_cast<std::size_t>(*handshakes);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    std::mutex firstFailureLock;
    std::optional<std::string> firstFailure;
    std::latch ready(*threadCount + 1);
    std::chrono::steady_clock::time_point start;
    {
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(*threadCount));
        for (std::int64_t t = 0; t < *threadCount; ++t) {
            threads.emplace_back([&] {
                ready.arrive_and_wait();
                for (std::size_t index = next++; index < total; index = next++) {
                    auto done = connection(static_cast<std::uint16_t>(*port), credentials->get(), query, index);
                    if (done) continue;
                    ++failed;
                    const std::scoped_lock lock(firstFailureLock);
                    if (!firstFailure) firstFailure = done.error().text();
                }
            });
        }
        ready.arrive_and_wait();
        start = std::chrono::steady_clock::now();
    }  // the threads are joined here
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (firstFailure) ovelund::logLine("ovelund_handshake_rate: first failure: " + *firstFailure);
    std::cout << (total - failed) << " " << failed << " " << seconds.count() << std::endl;
    return 0;
}
