#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"

namespace ovelund::net {

// The addresses of both families that the operating system's resolver gives
// for a host name, in its order. Blocks for as long as the system takes;
// errors carry the reason alone.
Result<std::vector<IpAddress>> systemResolve(const std::string& host);

}  // namespace ovelund::net
