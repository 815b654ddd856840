// How nghttp3 reaches the exchanges of an HTTP/3 connection.
#pragma once

struct nghttp3_callbacks;

namespace ovelund::session {

// nghttp3's callbacks for a connection whose user data is its H3Exchanges:
// they pass on to them what the library reads from the server (responses'
// headers and bodies, streams to give up, the server's GOAWAY).
const nghttp3_callbacks& h3Callbacks();

}  // namespace ovelund::session
