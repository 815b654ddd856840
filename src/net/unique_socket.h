/*
 * Holds one socket handle and closes it when it is replaced or its holder dies: the destructor and
 * move assignment both go through reset(), which closes the held socket before it stores the next.
 */
#pragma once

#include <utility>

#include "net/socket_handle.h"

namespace ovelund::net {

// Owns a socket; move-only, closed on destruction.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SocketHandle socket) noexcept : socket_(socket) {}
    // The source is left with noSocket, so its destructor closes nothing.
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, noSocket)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.socket_, noSocket));
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }

    SocketHandle get() const noexcept { return socket_; }
    explicit operator bool() const noexcept { return socket_ != noSocket; }
    void reset(SocketHandle socket = noSocket) noexcept;

private:
    SocketHandle socket_ = noSocket;
};

}  // namespace ovelund::net
