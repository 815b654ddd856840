#include "net/unique_socket.h"

#include <unistd.h>

#include "net/socket_handle_posix.h"

namespace ovelund::net {

void UniqueSocket::reset(SocketHandle socket) noexcept
{
    // The outcome of close is not useful: the socket is gone either way.
    if (socket_ != noSocket) ::close(descriptorOf(socket_));
    socket_ = socket;
}

}  // namespace ovelund::net
