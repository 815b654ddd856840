#include "dns/https_transport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <optional>

#include "base/base64url.h"
#include "dns/certificate_check.h"
#include "dns/curl_easy.h"
#include "dns/deadline.h"
#include "dns/host_lookup.h"
#include "dns/query.h"
#include "dns/tcp_transport.h"

namespace ovelund::dns {
namespace {

constexpr std::size_t headerSize = 12;

// The reply body as it arrives, refused once it outgrows any DNS message.
struct ReplyBody {
    Bytes bytes;
    bool tooLarge = false;
};

// libcurl's write callback: a count other than the one given aborts the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& body = *static_cast<ReplyBody*>(target);
    const std::size_t length = size * count;
    if (length > maxMessageSize - body.bytes.size()) {
        body.tooLarge = true;
        return 0;
    }
    try {
        body.bytes.insert(body.bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

std::string hostInUrl(const std::string& host, bool ipv6)
{
    return ipv6 ? "[" + host + "]" : host;
}

// Whole milliseconds, rounded up: libcurl reads 0 as no limit at all.
long millisecondsLeft(const Deadline& deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(left, 1, LONG_MAX));
}

std::string transferError(CURLcode code, const char* details)
{
    if (code == CURLE_OPERATION_TIMEDOUT) return std::string(timedOutReason);
    return details[0] != '\0' ? details : curl_easy_strerror(code);
}

// libcurl would read its CA file again at every handshake, so it checks no
// certificate: the chain is checked here against the roots loaded once,
// after the handshake and before the request goes.
struct CertificateCheck {
    CURL* handle;
    const ServerAddress& server;
    const TrustedRoots& roots;
    std::optional<Error> failure;

    Status run() const
    {
        curl_tlssessioninfo* tls = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
            tls->backend != CURLSSLBACKEND_GNUTLS || tls->internals == nullptr) {
            return fail("certificate verification failed: libcurl gives no GnuTLS session");
        }
        unsigned count = 0;
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(static_cast<gnutls_session_t>(tls->internals), &count);
        return checkServerCertificate({chain, chain == nullptr ? 0 : count}, server, roots);
    }
};

// libcurl's pre-request callback: aborting it fails the transfer with
// nothing sent.
int checkBeforeRequest(void* target, char*, char*, int, int) noexcept
{
    auto& check = *static_cast<CertificateCheck*>(target);
    try {
        if (auto passed = check.run(); !passed) {
            check.failure = passed.error();
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    } catch (...) {  // nothing may cross libcurl; the transfer fails without the reason
        return CURL_PREREQFUNC_ABORT;
    }
}

}  // namespace

HttpsClient::HttpsClient(const ServerAddress& server, std::int64_t timeout, const TrustedRoots& roots)
    : server_(server), timeout_(timeout), roots_(roots)
{
    const bool ipv6 = server.literal && !server.literal->isIpv4;
    endpoint_ = "https://" + hostInUrl(server.host, ipv6) + ":" + std::to_string(server.port) +
                (server.path.empty() ? "/" : server.path);
}

Result<Message> HttpsClient::exchange(std::span<const std::uint8_t> query)
{
    const Deadline deadline = Deadline::after(timeout_);
    if (query.size() < headerSize || query.size() > maxMessageSize) {
        return fail("invalid query: a message of " + std::to_string(query.size()) + " bytes");
    }
    // Checked first, so that a time limit of zero or below sends nothing.
    if (deadline.passed()) return fail(std::string(timedOutReason));

    Bytes wire(query.begin(), query.end());
    setIdentifier(wire, 0);
    const std::string url = endpoint_ + "?dns=" + encodeBase64Url(wire);

    // The host name is looked up here, as for every other transport, and
    // handed to libcurl as the only addresses of that host, IPv4 first.
    CurlList addresses;
    if (!server_.literal) {
        auto found = lookupHost(server_.host, deadline);
        if (!found) return std::unexpected(found.error());
        std::string line = server_.host + ":" + std::to_string(server_.port) + ":";
        for (std::size_t i = 0; i < found->size(); ++i) {
            const IpAddress& address = (*found)[i];
            if (i > 0) line += ',';
            line += address.isIpv4 ? formatIpv4(address.ipv4()) : "[" + formatIpv6(address.bytes) + "]";
        }
        if (auto added = appendLine(addresses, line); !added) return std::unexpected(added.error());
    }

    CurlList headers;
    if (auto added = appendLine(headers, "Accept: application/dns-message"); !added) {
        return std::unexpected(added.error());
    }

    auto easy = newCurlEasy();
    if (!easy) return std::unexpected(easy.error());
    CURL* handle = easy->get();
    ReplyBody body;
    CertificateCheck check{handle, server_, roots_, std::nullopt};
    char details[CURL_ERROR_SIZE] = {};

    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(handle, name, value);
    };
    option(CURLOPT_ERRORBUFFER, details);
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_PATH_AS_IS, 1L);  // the path goes as the address writes it
    option(CURLOPT_HTTPGET, 1L);
    option(CURLOPT_HTTPHEADER, headers.get());
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    option(CURLOPT_FOLLOWLOCATION, 0L);
    // Only what the command line says: no proxy from the environment.
    option(CURLOPT_PROXY, "");
    // Many threads make transfers at once; a signal must not break into them.
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    option(CURLOPT_SSL_VERIFYPEER, 0L);
    option(CURLOPT_SSL_VERIFYHOST, 0L);
    // Not even the built-in CA file or folder: libcurl would read them at
    // every handshake, though it checks nothing against them.
    option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_PREREQFUNCTION, &checkBeforeRequest);
    option(CURLOPT_PREREQDATA, static_cast<void*>(&check));
    if (addresses) option(CURLOPT_RESOLVE, addresses.get());
    if (server_.user) {
        option(CURLOPT_USERNAME, server_.user->name.c_str());
        option(CURLOPT_PASSWORD, server_.user->password ? server_.user->password->c_str() : "");
    }
    option(CURLOPT_WRITEFUNCTION, &collectBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&body));
    const long limit = millisecondsLeft(deadline);
    option(CURLOPT_CONNECTTIMEOUT_MS, limit);
    option(CURLOPT_TIMEOUT_MS, limit);
    if (set != CURLE_OK) return fail(std::string("can't set up the request: ") + curl_easy_strerror(set));

    const CURLcode done = curl_easy_perform(handle);
    if (check.failure) return std::unexpected(*check.failure);
    if (body.tooLarge) return fail("reply larger than " + std::to_string(maxMessageSize) + " bytes");
    if (done != CURLE_OK) return fail(transferError(done, details));

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail("HTTP status " + std::to_string(status));

    auto reply = parseMessage(body.bytes);
    if (!reply) return fail("invalid reply", reply.error());
    if (reply->header.identifier != 0) {
        return fail("reply identifier " + std::to_string(reply->header.identifier) + " where 0 was sent");
    }
    reply->header.identifier = readU16(query, 0);
    return reply;
}

}  // namespace ovelund::dns
