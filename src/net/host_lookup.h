#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"
#include "net/deadline.h"

namespace ovelund::net {

// The addresses of a host name, both families, through the operating
// system's resolver: IPv4 addresses first, the order otherwise kept. Gives up
// at the deadline even though the system's lookup has no time limit of its
// own. Errors read "resolving hostname: <host>: <reason>".
Result<std::vector<IpAddress>> lookupHost(const std::string& host, const Deadline& deadline);

}  // namespace ovelund::net
