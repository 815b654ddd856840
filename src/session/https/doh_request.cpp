#include "session/https/doh_request.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string_view>

#include <gnutls/gnutls.h>

#include "base/base64url.h"
#include "net/deadline.h"

namespace ovelund::session {
namespace {

// Whole milliseconds, rounded up: libcurl reads 0 as no limit at all.
long wholeMilliseconds(std::chrono::nanoseconds timeLeft)
{
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeLeft).count();
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(milliseconds, 1, LONG_MAX));
}

Result<gnutls_session_t> tlsSessionOf(CURL* handle)
{
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
        tls->backend != CURLSSLBACKEND_GNUTLS || tls->internals == nullptr) {
        return fail("certificate verification failed: libcurl gives no GnuTLS session");
    }
    return static_cast<gnutls_session_t>(tls->internals);
}

Status checkChain(gnutls_session_t session, DohTarget& target)
{
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    return target.chainCheck().check({chain, chain == nullptr ? 0 : count}, ServerChainCheck::Clock::now());
}

bool settledOnHttp2(gnutls_session_t session)
{
    gnutls_datum_t protocol{};
    if (gnutls_alpn_get_selected_protocol(session, &protocol) != GNUTLS_E_SUCCESS) return false;
    return std::string_view(reinterpret_cast<const char*>(protocol.data), protocol.size) == "h2";
}

}  // namespace

std::size_t DohRequest::collectBody(char* data, std::size_t size, std::size_t count, void* target) noexcept
{
    auto& body = *static_cast<ReplyBody*>(target);
    const std::size_t length = size * count;
    if (length > dns::maxMessageSize - body.bytes.size()) {
        body.tooLarge = true;
        return 0;  // any count but the one given aborts the transfer
    }
    try {
        body.bytes.insert(body.bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

// libcurl would read its CA file again at every handshake, so it checks no
// certificate: the chain is checked here against the roots loaded once,
// before each request goes, on a new connection or a reused one. Aborting
// fails the transfer with nothing sent.
int DohRequest::checkBeforeRequest(void* target, char*, char*, int, int) noexcept
{
    auto& before = *static_cast<BeforeRequest*>(target);
    try {
        auto session = tlsSessionOf(before.handle);
        if (!session) {
            before.failure = session.error();
            return CURL_PREREQFUNC_ABORT;
        }
        before.multiplexed = settledOnHttp2(*session);
        if (auto passed = checkChain(*session, *before.target); !passed) {
            before.failure = passed.error();
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    } catch (...) {  // nothing may cross libcurl; the transfer fails without the reason
        return CURL_PREREQFUNC_ABORT;
    }
}

Result<std::unique_ptr<DohRequest>> DohRequest::make(DohTarget& target, const dns::Bytes& message,
                                                     std::chrono::nanoseconds timeLeft, void* owner)
{
    std::unique_ptr<DohRequest> request(new DohRequest());
    if (auto ready = request->setUp(target, message, timeLeft, owner); !ready) return std::unexpected(ready.error());
    return request;
}

Status DohRequest::setUp(DohTarget& target, const dns::Bytes& message, std::chrono::nanoseconds timeLeft,
                         void* owner)
{
    auto easy = newCurlEasy();
    if (!easy) return std::unexpected(easy.error());
    easy_ = std::move(*easy);
    CURL* handle = easy_.get();
    beforeRequest_ = BeforeRequest{handle, &target, std::nullopt, std::nullopt};
    const std::string url = target.urlBeforeQuery() + encodeBase64Url(message);

    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(handle, name, value);
    };
    option(CURLOPT_PRIVATE, owner);
    option(CURLOPT_ERRORBUFFER, details_);
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_PATH_AS_IS, 1L);  // the path goes as the address writes it
    option(CURLOPT_HTTPGET, 1L);
    option(CURLOPT_HTTPHEADER, target.headers());
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Waits for the connection being made, to multiplex on it, rather than
    // open one more.
    option(CURLOPT_PIPEWAIT, 1L);
    option(CURLOPT_FOLLOWLOCATION, 0L);
    // Only what the command line says: no proxy from the environment.
    option(CURLOPT_PROXY, "");
    // Several loops make transfers at once; a signal must not break into them.
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    option(CURLOPT_SSL_VERIFYPEER, 0L);
    option(CURLOPT_SSL_VERIFYHOST, 0L);
    // Not even the built-in CA file or folder: libcurl would read them at
    // every handshake, though it checks nothing against them.
    option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_PREREQFUNCTION, &checkBeforeRequest);
    option(CURLOPT_PREREQDATA, static_cast<void*>(&beforeRequest_));
    if (target.addresses() != nullptr) option(CURLOPT_RESOLVE, target.addresses());
    if (const auto& user = target.server().user) {
        option(CURLOPT_USERNAME, user->name.c_str());
        option(CURLOPT_PASSWORD, user->password ? user->password->c_str() : "");
    }
    option(CURLOPT_WRITEFUNCTION, &collectBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&body_));
    const long limit = wholeMilliseconds(timeLeft);
    option(CURLOPT_CONNECTTIMEOUT_MS, limit);
    option(CURLOPT_TIMEOUT_MS, limit);
    if (set != CURLE_OK) return fail(std::string("can't set up the request: ") + curl_easy_strerror(set));
    return {};
}

Result<dns::Message> DohRequest::outcome(CURLcode result) const
{
    if (beforeRequest_.failure) return std::unexpected(*beforeRequest_.failure);
    if (body_.tooLarge) return fail("reply larger than " + std::to_string(dns::maxMessageSize) + " bytes");
    if (result == CURLE_OPERATION_TIMEDOUT) return fail(std::string(net::timedOutReason));
    if (result != CURLE_OK) return fail(details_[0] != '\0' ? details_ : curl_easy_strerror(result));

    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail("HTTP status " + std::to_string(status));

    auto reply = dns::parseMessage(body_.bytes);
    if (!reply) return fail("invalid reply", reply.error());
    if (reply->header.identifier != 0) {
        return fail("reply identifier " + std::to_string(reply->header.identifier) + " where 0 was sent");
    }
    return reply;
}

bool DohRequest::lostWithItsConnection(CURLcode result)
{
    switch (result) {
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

}  // namespace ovelund::session
