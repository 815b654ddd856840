#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "base/unique_fd.h"

namespace ovelund::testing {

using Bytes = std::vector<std::uint8_t>;

enum class Transport { udp, tcp };

struct ReceivedQuery {
    Transport transport;
    Bytes message;  // over TCP without its length
    // Over TCP the connection it came on: 1 for the first one accepted, 2
    // for the next, ...; 0 over UDP.
    std::size_t connection = 0;
    // Over UDP the port it came from; 0 over TCP.
    std::uint16_t sourcePort = 0;
};

// One step of the responder's answer to a query; the steps run in order.
struct ResponderAction {
    enum class Kind { send, sendRaw, sendFromOtherSocket, sendToPort, delay, close };

    Kind kind;
    Bytes bytes;
    std::chrono::milliseconds duration{0};
    std::uint16_t port = 0;

    // A message: over UDP one datagram, over TCP behind its 2-byte length.
    static ResponderAction send(Bytes message) { return {Kind::send, std::move(message), {}}; }
    // The bytes as they are: over TCP without a length (a frame in pieces, a
    // frame cut short), over UDP one datagram.
    static ResponderAction sendRaw(Bytes bytes) { return {Kind::sendRaw, std::move(bytes), {}}; }
    // Over UDP a datagram from another socket (another port) of the
    // responder's address; over TCP the same as send.
    static ResponderAction sendFromOtherSocket(Bytes message)
    {
        return {Kind::sendFromOtherSocket, std::move(message), {}};
    }
    // Over UDP a datagram to another port of the query's source address;
    // over TCP the same as send.
    static ResponderAction sendToPort(Bytes message, std::uint16_t port)
    {
        return {Kind::sendToPort, std::move(message), {}, port};
    }
    // A pause before the next step; cut short when the responder stops.
    static ResponderAction delay(std::chrono::milliseconds duration) { return {Kind::delay, {}, duration}; }
    // Over TCP closes the connection, so its later queries go unread; over
    // UDP does nothing.
    static ResponderAction close() { return {Kind::close, {}, {}}; }
};

// Gives the steps that answer a query; no steps leave it unanswered. Calls
// never overlap, so a handler may keep state without locks of its own.
using ResponderHandler = std::function<std::vector<ResponderAction>(const ReceivedQuery&)>;

// Holds back what `answer` gives for the queries of each TCP connection
// until `count` of them have come on it, then answers them all at once, the
// last query first: replies in another order than their queries.
ResponderHandler answeringInReverse(std::size_t count, ResponderHandler answer);

// A DNS responder inside the test process, listening on UDP and TCP at one
// port of a loopback address that the system picks. Each UDP query and each
// TCP connection is served on a thread of its own, so a delay holds up
// nothing else; a connection's queries are read as they come, however many
// the client sends before it reads a reply, and answered in order. Stops
// and joins every thread when destroyed. Throws
// std::runtime_error when it cannot listen.
class LoopbackResponder {
public:
    // `host` is "127.0.0.1" or "::1".
    LoopbackResponder(std::string host, ResponderHandler handler);
    ~LoopbackResponder();
    LoopbackResponder(const LoopbackResponder&) = delete;
    LoopbackResponder& operator=(const LoopbackResponder&) = delete;

    std::uint16_t port() const { return port_; }

    // The resolver address for a scheme: "udp://127.0.0.1:40000",
    // "tcp://[::1]:40000".
    std::string address(std::string_view scheme) const;

    // Every query received so far, in the order they came.
    std::vector<ReceivedQuery> queries() const;

    // Whether "::1" can be listened on here.
    static bool ipv6Available();

private:
    void serve();
    void serveUdpQuery(Bytes message, sockaddr_storage source, socklen_t sourceLength);
    void serveConnection(UniqueFd connection, std::size_t number);
    std::vector<ResponderAction> answer(Transport transport, const Bytes& message, std::size_t connection,
                                        std::uint16_t sourcePort);
    // False when the responder stops first.
    bool waitReadable(int fd) const;
    bool pause(std::chrono::milliseconds duration) const;
    void startThread(std::function<void()> work);

    std::string host_;
    ResponderHandler handler_;
    std::uint16_t port_ = 0;
    UniqueFd udp_;
    UniqueFd listener_;
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::atomic<bool> stopping_{false};
    std::size_t connectionsAccepted_ = 0;  // on the server thread only

    std::mutex handlerMutex_;
    mutable std::mutex mutex_;  // guards queries_ and threads_
    std::vector<ReceivedQuery> queries_;
    std::vector<std::thread> threads_;
    std::thread server_;
};

}  // namespace ovelund::testing
