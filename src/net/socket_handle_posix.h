#pragma once

#include "net/socket_handle.h"

namespace ovelund::net {

// The descriptor a handle names on POSIX systems.
inline int descriptorOf(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace ovelund::net
