#include "tls/tls_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "net/deadline.h"
#include "tls/certificate_check.h"
#include "tls/tls_error.h"

namespace ovelund::tls {
namespace {

// TLS 1.3 or 1.2, nothing older; the library's ciphers otherwise.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// How often in a row GnuTLS may say "again" without the socket having
// blocked (a message it handled itself each time) before the call waits on
// the direction GnuTLS names: no call spins however the session goes.
constexpr int maxRoundsWithoutBlocking = 64;

// Checked once the handshake is over, before anything is sent.
Status checkPeerHashes(gnutls_session_t session, const std::vector<dns::CertificateHash>& hashes)
{
    if (hashes.empty()) return {};
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    void* credentials = nullptr;
    if (const int code = gnutls_credentials_get(session, GNUTLS_CRD_CERTIFICATE, &credentials);
        code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    return checkCertificateHashes(std::span(peers, count), hashes,
                                  static_cast<gnutls_certificate_credentials_t>(credentials));
}

}  // namespace

Result<std::unique_ptr<TlsStream>> TlsStream::start(net::Socket& socket, const dns::ServerAddress& server,
                                                    const TrustedRoots& roots)
{
    // Not movable: GnuTLS calls back with its address.
    std::unique_ptr<TlsStream> stream(new TlsStream(socket));
    if (auto ready = stream->setUp(server, roots); !ready) return std::unexpected(ready.error());
    return stream;
}

Status TlsStream::setUp(const dns::ServerAddress& server, const TrustedRoots& roots)
{
    gnutls_session_t raw = nullptr;
    if (const int code = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NONBLOCK); code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    session_.reset(raw);
    if (const int code = gnutls_priority_set_direct(raw, priorities, nullptr); code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    if (const int code = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, roots.credentials());
        code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    expectedName_ = certificateName(server);
    if (!server.literal) {
        if (const int code = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, expectedName_.data(), expectedName_.size());
            code != GNUTLS_E_SUCCESS) {
            return fail(tlsReason(code));
        }
    }
    // GnuTLS takes a name in the text form of an IP address as that address,
    // and matches it against the certificate's IP addresses only. The
    // certificate must also be one for a TLS server, not only for a client.
    expectedOwner_ = serverCertificateData(expectedName_);
    gnutls_session_set_verify_cert2(raw, expectedOwner_.data(), static_cast<unsigned>(expectedOwner_.size()), 0);
    expectedHashes_ = server.certificateHashes;
    // Through the socket rather than the bare descriptor: its failures read
    // as the system's reasons, and reads go through the read-ahead.
    gnutls_transport_set_ptr(raw, this);
    gnutls_transport_set_push_function(raw, push);
    gnutls_transport_set_pull_function(raw, pull);
    gnutls_transport_set_pull_timeout_function(raw, pullTimeout);
    return {};
}

Result<std::optional<net::Ready>> TlsStream::handshake()
{
    for (int round = 0;; ++round) {
        startCall();
        const int code = gnutls_handshake(session_.get());
        if (code == GNUTLS_E_SUCCESS) {
            if (auto matched = checkPeerHashes(session_.get(), expectedHashes_); !matched) return std::unexpected(matched.error());
            return std::nullopt;
        }
        if (code == GNUTLS_E_AGAIN && (blockedOn_ || round >= maxRoundsWithoutBlocking)) return blockedDirection();
        if (gnutls_error_is_fatal(code) != 0) return std::unexpected(failure(code));
        // Interrupted, or a warning alert: go on.
    }
}

Result<TlsProgress> TlsStream::write(std::span<const std::uint8_t> bytes)
{
    TlsProgress progress;
    int rounds = 0;
    while (progress.bytes < bytes.size()) {
        startCall();
        const std::span<const std::uint8_t> rest = bytes.subspan(progress.bytes);
        const ssize_t sent = gnutls_record_send(session_.get(), rest.data(), rest.size());
        if (sent >= 0) {
            progress.bytes += static_cast<std::size_t>(sent);
            rounds = 0;
            continue;
        }
        const int code = static_cast<int>(sent);
        if (code == GNUTLS_E_AGAIN && (blockedOn_ || ++rounds >= maxRoundsWithoutBlocking)) {
            progress.waitFor = blockedDirection();
            return progress;
        }
        if (gnutls_error_is_fatal(code) != 0) return std::unexpected(failure(code));
    }
    return progress;
}

Result<TlsProgress> TlsStream::read(std::span<std::uint8_t> buffer)
{
    TlsProgress progress;
    for (int round = 0;; ++round) {
        startCall();
        const ssize_t got = gnutls_record_recv(session_.get(), buffer.data(), buffer.size());
        if (got > 0) {
            progress.bytes = static_cast<std::size_t>(got);
            return progress;
        }
        const int code = static_cast<int>(got);
        // A server that closes the connection without a closing alert has
        // still closed it.
        if (got == 0 || code == GNUTLS_E_PREMATURE_TERMINATION) {
            progress.ended = true;
            return progress;
        }
        if (code == GNUTLS_E_AGAIN && (blockedOn_ || round >= maxRoundsWithoutBlocking)) {
            progress.waitFor = blockedDirection();
            return progress;
        }
        if (gnutls_error_is_fatal(code) != 0) return std::unexpected(failure(code));
        // A session ticket or key update taken (GnuTLS says "again" though
        // more may be buffered), a warning alert, a renegotiation request
        // (declined by not answering it): read on.
    }
}

void TlsStream::close()
{
    startCall();
    gnutls_bye(session_.get(), GNUTLS_SHUT_WR);
}

void TlsStream::startCall()
{
    blockedOn_.reset();
    transportError_.reset();
}

net::Ready TlsStream::blockedDirection() const
{
    if (blockedOn_) return *blockedOn_;
    return gnutls_record_get_direction(session_.get()) == 1 ? net::Ready::write : net::Ready::read;
}

Error TlsStream::failure(int code)
{
    switch (code) {
    case GNUTLS_E_PUSH_ERROR:
    case GNUTLS_E_PULL_ERROR:
        if (transportError_) return *transportError_;
        break;
    case GNUTLS_E_TIMEDOUT:
        return Error(std::string(net::timedOutReason));
    case GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR:
        return Error(certificateFailure(gnutls_session_get_verify_cert_status(session_.get())));
    case GNUTLS_E_FATAL_ALERT_RECEIVED:
        if (const char* alert = gnutls_alert_get_name(gnutls_alert_get(session_.get())); alert != nullptr) {
            return Error(tlsReason(code) + ": " + reasonText(alert));
        }
        break;
    default:
        break;
    }
    return Error(tlsReason(code));
}

ssize_t TlsStream::pullInto(std::span<std::uint8_t> into)
{
    if (aheadStart_ == aheadEnd_) {
        auto got = socket_.tryRead(readAhead_);
        if (!got) {
            transportError_ = got.error();
            gnutls_transport_set_errno(session_.get(), EIO);
            return -1;
        }
        if (!*got) {
            blockedOn_ = net::Ready::read;
            gnutls_transport_set_errno(session_.get(), EAGAIN);
            return -1;
        }
        aheadStart_ = 0;
        aheadEnd_ = **got;
        if (aheadEnd_ == 0) return 0;
    }
    const std::size_t count = std::min(into.size(), aheadEnd_ - aheadStart_);
    std::memcpy(into.data(), readAhead_.data() + aheadStart_, count);
    aheadStart_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t TlsStream::pushFrom(std::span<const std::uint8_t> from)
{
    auto sent = socket_.tryWrite(from);
    if (!sent) {
        transportError_ = sent.error();
        gnutls_transport_set_errno(session_.get(), EIO);
        return -1;
    }
    if (*sent == 0) {
        blockedOn_ = net::Ready::write;
        gnutls_transport_set_errno(session_.get(), EAGAIN);
        return -1;
    }
    return static_cast<ssize_t>(*sent);
}

// No exception may cross into GnuTLS: the trampolines turn one into a
// failure of the transport.

ssize_t TlsStream::pull(gnutls_transport_ptr_t self, void* data, std::size_t size)
{
    auto& stream = *static_cast<TlsStream*>(self);
    try {
        return stream.pullInto({static_cast<std::uint8_t*>(data), size});
    } catch (...) {
        gnutls_transport_set_errno(stream.session_.get(), EIO);
        return -1;
    }
}

ssize_t TlsStream::push(gnutls_transport_ptr_t self, const void* data, std::size_t size)
{
    auto& stream = *static_cast<TlsStream*>(self);
    try {
        return stream.pushFrom({static_cast<const std::uint8_t*>(data), size});
    } catch (...) {
        gnutls_transport_set_errno(stream.session_.get(), EIO);
        return -1;
    }
}

int TlsStream::pullTimeout(gnutls_transport_ptr_t, unsigned int)
{
    // GnuTLS asks this only of sessions that may wait. This one never does:
    // it says data may be there, and a pull that finds none says "again".
    return 1;
}

}  // namespace ovelund::tls
