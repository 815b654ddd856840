#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "base/error.h"
#include "dns/message.h"
#include "session/https/curl_handles.h"
#include "session/https/doh_target.h"

namespace ovelund::session {

// One GET of a query (RFC 8484) on an easy handle of its own, set up with
// the options every request takes; a multi handle performs it. The server's
// certificate is checked after the handshake and before the request goes,
// on a new connection and on one reused alike. The request must not move
// while libcurl holds the handle: it gets pointers into it.
class DohRequest {
public:
    // `message` is the query with identifier 0. libcurl gives the transfer
    // up after `timeLeft`, a millisecond at least. `owner` is what
    // CURLINFO_PRIVATE gives back.
    static Result<std::unique_ptr<DohRequest>> make(DohTarget& target, const dns::Bytes& message,
                                                    std::chrono::nanoseconds timeLeft, void* owner);

    DohRequest(const DohRequest&) = delete;
    DohRequest& operator=(const DohRequest&) = delete;

    CURL* handle() const { return easy_.get(); }

    // The reply, once libcurl finished the transfer with `result`: only
    // status 200 with a DNS message of identifier 0 is one. Errors are the
    // reason alone: "HTTP status 404", "timed out", "certificate
    // verification failed: ...", libcurl's text for a failed transfer.
    Result<dns::Message> outcome(CURLcode result) const;

    // Whether the connection the request went on multiplexes (HTTP/2, as
    // ALPN settled it); nullopt until the request went.
    std::optional<bool> multiplexed() const { return beforeRequest_.multiplexed; }

    // Whether `result` says the connection went away under the request
    // before its reply came in whole (closed, reset, or a stream refused),
    // so that sending the same GET again is safe and may well be answered.
    static bool lostWithItsConnection(CURLcode result);

private:
    // The body as it arrives, refused once it outgrows any DNS message.
    struct ReplyBody {
        dns::Bytes bytes;
        bool tooLarge = false;
    };
    // What the pre-request callback reads and leaves.
    struct BeforeRequest {
        CURL* handle = nullptr;
        DohTarget* target = nullptr;
        std::optional<Error> failure;
        std::optional<bool> multiplexed;
    };

    // libcurl's callbacks; nothing may be thrown through them.
    static std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* body) noexcept;
    static int checkBeforeRequest(void* beforeRequest, char*, char*, int, int) noexcept;

    DohRequest() = default;
    Status setUp(DohTarget& target, const dns::Bytes& message, std::chrono::nanoseconds timeLeft, void* owner);

    CurlEasy easy_;
    ReplyBody body_;
    BeforeRequest beforeRequest_;
    char details_[CURL_ERROR_SIZE] = {};
};

}  // namespace ovelund::session
