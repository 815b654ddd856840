#pragma once

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ovelund::testing {

// A port that was free for both UDP and TCP on 127.0.0.1 (and on ::1 when
// asked) when it was picked, and that no other test process picks while this
// object lives. The port itself is not held: a server is to bind it next.
class ReservedPort {
public:
    ReservedPort(std::uint16_t number, UniqueFd claim) : number_(number), claim_(std::move(claim)) {}

    std::uint16_t number() const { return number_; }

private:
    std::uint16_t number_;
    UniqueFd claim_;
};

// Binds port 0 to let the system choose, checks the same port for the other
// protocol and family, releases the sockets and claims the number among test
// processes; a port taken meanwhile is skipped for another one.
Result<ReservedPort> reserveFreePort(bool alsoIpv6);

}  // namespace ovelund::testing
