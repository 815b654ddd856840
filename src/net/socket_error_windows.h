#pragma once

#include <winsock2.h>

#include <string>

namespace ovelund::net {

// The reason a call on `socket` failed with the Winsock error `code`. A
// connected datagram socket learns from an ICMP "port unreachable" that
// nothing listens at the peer's port; Windows says so as WSAECONNRESET on the
// socket's next call, Linux as ECONNREFUSED: "connection refused" either way,
// for that socket alone.
std::string socketCallReason(SOCKET socket, int code);

}  // namespace ovelund::net
