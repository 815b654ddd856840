#pragma once

// The system's socket declarations, for the sources that build socket
// addresses on every system.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
