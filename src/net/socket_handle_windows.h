#pragma once

#include <winsock2.h>

#include "net/socket_handle.h"

namespace ovelund::net {

// The SOCKET a handle names on Windows.
inline SOCKET nativeSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace ovelund::net
