#pragma once

namespace ovelund::net {

// Starts Winsock for the process the first time it is called; every use of
// sockets or of the name lookup calls it first. A failure shows in the
// socket call that follows.
void startWinsock();

}  // namespace ovelund::net
