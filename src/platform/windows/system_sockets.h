#pragma once

// The system's socket declarations, for the sources that build socket
// addresses on every system.
#include <winsock2.h>
#include <ws2tcpip.h>
