#pragma once

#include <concepts>
#include <cstdint>

namespace ovelund::net {

// A socket as the system names it: an int descriptor on POSIX systems, a
// SOCKET (an unsigned number as wide as a pointer) on Windows. A type of its
// own, so that a socket is never taken for a file descriptor, which Windows
// numbers apart and closes otherwise.
enum class SocketHandle : std::uintptr_t {};

// A descriptor of -1 and Windows' INVALID_SOCKET alike.
inline constexpr SocketHandle noSocket = SocketHandle(~std::uintptr_t{0});

// The handle of the socket the system numbers `native`.
template <std::integral Native>
constexpr SocketHandle socketHandle(Native native)
{
    return SocketHandle(static_cast<std::uintptr_t>(native));
}

}  // namespace ovelund::net
