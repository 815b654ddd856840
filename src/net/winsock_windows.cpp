#include "net/winsock_windows.h"

#include <winsock2.h>

namespace ovelund::net {

void startWinsock()
{
    // Never cleaned up: the process's sockets live until it ends.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    static_cast<void>(started);
}

}  // namespace ovelund::net
