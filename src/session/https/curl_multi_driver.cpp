#include "session/https/curl_multi_driver.h"

#include "net/socket.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace ovelund::session {
namespace {

long asLong(std::size_t count) { return static_cast<long>(std::min<std::size_t>(count, LONG_MAX)); }

net::Ready interestIn(int what)
{
    if (what == CURL_POLL_IN) return net::Ready::read;
    if (what == CURL_POLL_OUT) return net::Ready::write;
    return net::Ready::read | net::Ready::write;
}

int curlEvents(net::Ready ready)
{
    int events = 0;
    if (net::has(ready, net::Ready::read)) events |= CURL_CSELECT_IN;
    if (net::has(ready, net::Ready::write)) events |= CURL_CSELECT_OUT;
    return events;
}

}  // namespace

Result<std::unique_ptr<CurlMultiDriver>> CurlMultiDriver::make(net::Loop& loop, std::size_t connections,
                                                               std::size_t streamsPerConnection, Finished onFinished,
                                                               AfterWork afterWork)
{
    auto multi = newCurlMulti();
    if (!multi) return std::unexpected(multi.error());
    std::unique_ptr<CurlMultiDriver> driver(
        new CurlMultiDriver(loop, std::move(*multi), std::move(onFinished), std::move(afterWork)));
    CURLM* handle = driver->multi_.get();

    CURLMcode set = CURLM_OK;
    const auto option = [&](CURLMoption name, auto value) {
        if (set == CURLM_OK) set = curl_multi_setopt(handle, name, value);
    };
    option(CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    option(CURLMOPT_MAX_HOST_CONNECTIONS, asLong(connections));
    option(CURLMOPT_MAX_TOTAL_CONNECTIONS, asLong(connections));
    option(CURLMOPT_MAX_CONCURRENT_STREAMS, asLong(streamsPerConnection));
    option(CURLMOPT_SOCKETFUNCTION, &onSocket);
    option(CURLMOPT_SOCKETDATA, static_cast<void*>(driver.get()));
    option(CURLMOPT_TIMERFUNCTION, &onTimer);
    option(CURLMOPT_TIMERDATA, static_cast<void*>(driver.get()));
    if (set != CURLM_OK) return fail(std::string("can't set up libcurl's transfers: ") + curl_multi_strerror(set));
    return driver;
}

CurlMultiDriver::CurlMultiDriver(net::Loop& loop, CurlMulti multi, Finished onFinished, AfterWork afterWork)
    : loop_(loop), multi_(std::move(multi)), onFinished_(std::move(onFinished)), afterWork_(std::move(afterWork))
{
}

CurlMultiDriver::~CurlMultiDriver()
{
    // Closing the connections still calls the socket callback, which
    // forgets their sockets; a timer set now would outlive the driver.
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    multi_.reset();
    loop_.cancel(timer_);
    for (const curl_socket_t socket : watched_) loop_.unwatch(net::socketHandle(socket));
}

Status CurlMultiDriver::add(CURL* easy)
{
    if (const CURLMcode code = curl_multi_add_handle(multi_.get(), easy); code != CURLM_OK) {
        return fail(std::string("can't start the request: ") + curl_multi_strerror(code));
    }
    return {};
}

void CurlMultiDriver::remove(CURL* easy) { curl_multi_remove_handle(multi_.get(), easy); }

int CurlMultiDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void*) noexcept
{
    try {
        static_cast<CurlMultiDriver*>(driver)->watch(socket, what);
        return 0;
    } catch (...) {
        return -1;  // libcurl fails the multi handle's call
    }
}

int CurlMultiDriver::onTimer(CURLM*, long milliseconds, void* driver) noexcept
{
    try {
        static_cast<CurlMultiDriver*>(driver)->setTimer(milliseconds);
        return 0;
    } catch (...) {
        return -1;
    }
}

void CurlMultiDriver::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        loop_.unwatch(net::socketHandle(socket));
        watched_.erase(socket);
        const bool seen = endedSeen_.erase(socket) != 0;
        // libcurl tells before it closes the socket, so the end it read is
        // still there to see.
        if (!seen && net::peerHasClosed(net::socketHandle(socket))) ++connectionsEnded_;
        return;
    }
    // Changed in place rather than watched anew, so that readiness the
    // loop has found for it already this round is not passed over.
    if (watched_.contains(socket)) return loop_.change(net::socketHandle(socket), interestIn(what));
    watched_.insert(socket);
    loop_.watch(net::socketHandle(socket), interestIn(what), [this, socket](net::Ready ready) { act(socket, curlEvents(ready)); });
}

void CurlMultiDriver::setTimer(long milliseconds)
{
    loop_.cancel(timer_);
    if (milliseconds < 0) return;
    timer_ = loop_.at(loop_.now() + std::chrono::milliseconds(milliseconds), [this] {
        timer_ = {};
        act(CURL_SOCKET_TIMEOUT, 0);
    });
}

void CurlMultiDriver::act(curl_socket_t socket, int events)
{
    int running = 0;
    // An error here leaves the transfers where they are; each query's own
    // deadline still ends it.
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    // libcurl may keep a connection whose server has ended it, and the
    // transfers on it, without a word.
    if ((events & CURL_CSELECT_IN) != 0 && watched_.contains(socket) && !endedSeen_.contains(socket) &&
        net::peerHasClosed(net::socketHandle(socket))) {
        endedSeen_.insert(socket);
        ++connectionsEnded_;
    }
    handOverFinished();
    afterWork_();
}

void CurlMultiDriver::handOverFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message goes with the handle once it is removed.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        onFinished_(easy, result);
    }
}

}  // namespace ovelund::session
