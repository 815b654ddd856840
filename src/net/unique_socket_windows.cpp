#include "net/unique_socket.h"

#include "net/socket_handle_windows.h"

namespace ovelund::net {

void UniqueSocket::reset(SocketHandle socket) noexcept
{
    // The outcome of closesocket is not useful: the socket is gone either way.
    if (socket_ != noSocket) ::closesocket(nativeSocket(socket_));
    socket_ = socket;
}

}  // namespace ovelund::net
