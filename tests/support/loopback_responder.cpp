#include "support/loopback_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace ovelund::testing {
namespace {

std::runtime_error systemFailure(const std::string& what)
{
    return std::runtime_error("loopback responder: " + what + ": " + std::strerror(errno));
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

Address loopbackAddress(const std::string& host, std::uint16_t port)
{
    Address address;
    if (host.find(':') == std::string::npos) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        if (inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr) != 1) throw std::runtime_error("bad host " + host);
        std::memcpy(&address.storage, &ipv4, sizeof ipv4);
        address.length = sizeof ipv4;
    } else {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.c_str(), &ipv6.sin6_addr) != 1) throw std::runtime_error("bad host " + host);
        std::memcpy(&address.storage, &ipv6, sizeof ipv6);
        address.length = sizeof ipv6;
    }
    return address;
}

// No descriptor when the socket cannot be made or bound.
UniqueFd boundSocket(const std::string& host, std::uint16_t port, int type)
{
    Address address = loopbackAddress(host, port);
    UniqueFd fd(::socket(address.storage.ss_family, type | SOCK_CLOEXEC, 0));
    if (fd && ::bind(fd.get(), address.get(), address.length) != 0) fd.reset();
    return fd;
}

std::uint16_t portOf(const sockaddr_storage& storage)
{
    if (storage.ss_family == AF_INET) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &storage, sizeof ipv4);
        return ntohs(ipv4.sin_port);
    }
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, &storage, sizeof ipv6);
    return ntohs(ipv6.sin6_port);
}

// The same address at another port.
sockaddr_storage withPort(sockaddr_storage storage, std::uint16_t port)
{
    if (storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
    }
    return storage;
}

std::uint16_t boundPort(int fd)
{
    Address address;
    address.length = sizeof address.storage;
    if (::getsockname(fd, address.get(), &address.length) != 0) throw systemFailure("getsockname");
    return portOf(address.storage);
}

// The whole buffer into a stream; false when the peer is gone.
bool writeAll(int fd, const Bytes& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        written += static_cast<std::size_t>(sent);
    }
    return true;
}

Bytes framed(const Bytes& message)
{
    Bytes frame{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size() & 0xff)};
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

}  // namespace

ResponderHandler answeringInReverse(std::size_t count, ResponderHandler answer)
{
    // Copied with the handler; the responder never runs two calls at once.
    auto held = std::make_shared<std::map<std::size_t, std::vector<ReceivedQuery>>>();
    return [count, answer = std::move(answer), held](const ReceivedQuery& query) {
        std::vector<ReceivedQuery>& queries = (*held)[query.connection];
        queries.push_back(query);
        if (queries.size() < count) return std::vector<ResponderAction>{};
        std::vector<ResponderAction> actions;
        for (auto earlier = queries.rbegin(); earlier != queries.rend(); ++earlier) {
            for (ResponderAction& action : answer(*earlier)) actions.push_back(std::move(action));
        }
        queries.clear();
        return actions;
    };
}

LoopbackResponder::LoopbackResponder(std::string host, ResponderHandler handler)
    : host_(std::move(host)), handler_(std::move(handler))
{
    // UDP and TCP share the port, as a resolver's do; another program may
    // hold the TCP side of the port that UDP got, so a few are tried.
    for (int attempt = 0; attempt < 20 && !listener_; ++attempt) {
        udp_ = boundSocket(host_, 0, SOCK_DGRAM);
        if (!udp_) throw systemFailure("bind udp " + host_);
        port_ = boundPort(udp_.get());
        listener_ = boundSocket(host_, port_, SOCK_STREAM);
    }
    if (!listener_) throw systemFailure("bind tcp " + host_);
    if (::listen(listener_.get(), 16) != 0) throw systemFailure("listen");

    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC) != 0) throw systemFailure("pipe");
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    server_ = std::thread([this] { serve(); });
}

LoopbackResponder::~LoopbackResponder()
{
    stopping_ = true;
    // Never read: once written, every wait on the pipe ends at once.
    const std::uint8_t byte = 0;
    while (::write(wakeWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    server_.join();
    // The server thread has ended, so no thread is added any more.
    for (std::thread& thread : threads_) thread.join();
}

std::string LoopbackResponder::address(std::string_view scheme) const
{
    const std::string host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
}

std::vector<ReceivedQuery> LoopbackResponder::queries() const
{
    const std::lock_guard lock(mutex_);
    return queries_;
}

bool LoopbackResponder::ipv6Available()
{
    static const bool available = [] {
        UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        Address address = loopbackAddress("::1", 0);
        return ::bind(fd.get(), address.get(), address.length) == 0;
    }();
    return available;
}

bool LoopbackResponder::waitReadable(int fd) const
{
    std::array<pollfd, 2> entries{{{fd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}}};
    for (;;) {
        if (stopping_) return false;
        const int ready = ::poll(entries.data(), entries.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || entries[1].revents != 0) return false;
        if (entries[0].revents != 0) return true;
    }
}

bool LoopbackResponder::pause(std::chrono::milliseconds duration) const
{
    pollfd entry{wakeRead_.get(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return !stopping_;
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return false;
    }
}

void LoopbackResponder::startThread(std::function<void()> work)
{
    const std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

std::vector<ResponderAction> LoopbackResponder::answer(Transport transport, const Bytes& message,
                                                      std::size_t connection, std::uint16_t sourcePort)
{
    ReceivedQuery query{transport, message, connection, sourcePort};
    {
        const std::lock_guard lock(mutex_);
        queries_.push_back(query);
    }
    const std::lock_guard lock(handlerMutex_);
    return handler_(query);
}

void LoopbackResponder::serve()
{
    std::array<pollfd, 3> entries{{
        {wakeRead_.get(), POLLIN, 0},
        {udp_.get(), POLLIN, 0},
        {listener_.get(), POLLIN, 0},
    }};
    while (!stopping_) {
        const int ready = ::poll(entries.data(), entries.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[0].revents != 0) return;
        if (entries[1].revents != 0) {
            Bytes message(65536);
            sockaddr_storage source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t got = ::recvfrom(udp_.get(), message.data(), message.size(), 0,
                                           reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (got >= 0) {
                message.resize(static_cast<std::size_t>(got));
                startThread([this, message = std::move(message), source, sourceLength]() mutable {
                    serveUdpQuery(std::move(message), source, sourceLength);
                });
            }
        }
        if (entries[2].revents != 0) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) {
                // std::function needs a copyable callable; the descriptor
                // passes as a number and is owned again on the thread.
                const int fd = connection.release();
                const std::size_t number = ++connectionsAccepted_;
                startThread([this, fd, number] { serveConnection(UniqueFd(fd), number); });
            }
        }
    }
}

void LoopbackResponder::serveUdpQuery(Bytes message, sockaddr_storage source, socklen_t sourceLength)
{
    const auto* to = reinterpret_cast<const sockaddr*>(&source);
    for (const ResponderAction& action : answer(Transport::udp, message, 0, portOf(source))) {
        switch (action.kind) {
        case ResponderAction::Kind::send:
        case ResponderAction::Kind::sendRaw:
            ::sendto(udp_.get(), action.bytes.data(), action.bytes.size(), 0, to, sourceLength);
            break;
        case ResponderAction::Kind::sendFromOtherSocket: {
            UniqueFd other = boundSocket(host_, 0, SOCK_DGRAM);
            if (other) ::sendto(other.get(), action.bytes.data(), action.bytes.size(), 0, to, sourceLength);
            break;
        }
        case ResponderAction::Kind::sendToPort: {
            const sockaddr_storage elsewhere = withPort(source, action.port);
            ::sendto(udp_.get(), action.bytes.data(), action.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&elsewhere), sourceLength);
            break;
        }
        case ResponderAction::Kind::delay:
            if (!pause(action.duration)) return;
            break;
        case ResponderAction::Kind::close:
            break;
        }
    }
}

void LoopbackResponder::serveConnection(UniqueFd connection, std::size_t number)
{
    // Reads exactly `size` bytes; false at the end of the stream or on stop.
    const auto readExactly = [&](std::uint8_t* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            if (!waitReadable(connection.get())) return false;
            const ssize_t read = ::recv(connection.get(), into + got, size - got, 0);
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return false;
            got += static_cast<std::size_t>(read);
        }
        return true;
    };

    for (;;) {
        std::array<std::uint8_t, 2> length{};
        if (!readExactly(length.data(), length.size())) return;
        Bytes message(static_cast<std::size_t>(length[0] << 8 | length[1]));
        if (!readExactly(message.data(), message.size())) return;

        for (const ResponderAction& action : answer(Transport::tcp, message, number, 0)) {
            switch (action.kind) {
            case ResponderAction::Kind::send:
            case ResponderAction::Kind::sendFromOtherSocket:
            case ResponderAction::Kind::sendToPort:
                if (!writeAll(connection.get(), framed(action.bytes))) return;
                break;
            case ResponderAction::Kind::sendRaw:
                if (!writeAll(connection.get(), action.bytes)) return;
                break;
            case ResponderAction::Kind::delay:
                if (!pause(action.duration)) return;
                break;
            case ResponderAction::Kind::close:
                return;
            }
        }
    }
}

}  // namespace ovelund::testing
