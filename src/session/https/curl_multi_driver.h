#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>

#include <curl/curl.h>

#include "base/error.h"
#include "net/loop.h"
#include "session/https/curl_handles.h"

namespace ovelund::session {

// A libcurl multi handle that one loop drives: libcurl's sockets are
// watched and its one timer kept by the loop, so no thread waits and
// nothing polls. Transfers to one host share at most `connections`
// connections, multiplexed (HTTP/2) with at most `streamsPerConnection`
// streams each when the server allows it. A finished transfer is handed to
// `onFinished` from the loop, outside every libcurl callback, so that it
// may add and remove transfers freely; it must remove the one it is given.
// `afterWork` runs the same way each time libcurl has worked on the
// transfers, once the finished ones are handed over.
class CurlMultiDriver {
public:
    using Finished = std::move_only_function<void(CURL* easy, CURLcode result)>;
    using AfterWork = std::move_only_function<void()>;

    static Result<std::unique_ptr<CurlMultiDriver>> make(net::Loop& loop, std::size_t connections,
                                                         std::size_t streamsPerConnection, Finished onFinished,
                                                         AfterWork afterWork);
    // Transfers still added are left to their owners, who must have removed
    // them: no callback comes after this.
    ~CurlMultiDriver();

    CurlMultiDriver(const CurlMultiDriver&) = delete;
    CurlMultiDriver& operator=(const CurlMultiDriver&) = delete;

    Status add(CURL* easy);
    // Nothing is reported for a transfer removed before it finished.
    void remove(CURL* easy);

    // The connections the server has ended so far, seen when libcurl lets
    // go of them or when it keeps one that it has read the end of; not
    // those libcurl just stops watching while nothing is on them.
    std::size_t connectionsEnded() const { return connectionsEnded_; }

private:
    CurlMultiDriver(net::Loop& loop, CurlMulti multi, Finished onFinished, AfterWork afterWork);

    // libcurl's callbacks; nothing may be thrown through them.
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* socketData) noexcept;
    static int onTimer(CURLM* multi, long milliseconds, void* driver) noexcept;

    void watch(curl_socket_t socket, int what);
    void setTimer(long milliseconds);
    // Lets libcurl work on the socket (or on its timer), then hands over
    // the transfers that finished.
    void act(curl_socket_t socket, int events);
    void handOverFinished();

    net::Loop& loop_;
    CurlMulti multi_;
    Finished onFinished_;
    AfterWork afterWork_;
    std::unordered_set<curl_socket_t> watched_;
    std::size_t connectionsEnded_ = 0;
    std::unordered_set<curl_socket_t> endedSeen_;  // counted while still watched
    net::Loop::TimerId timer_;
};

}  // namespace ovelund::session
