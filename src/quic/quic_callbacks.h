// How ngtcp2 reaches a QUIC client connection.
#pragma once

struct ngtcp2_callbacks;

namespace ovelund::quic {

// The stack's callbacks for a connection whose user data is its
// QuicConnection: the crypto helper's, for the handshake and packet
// protection, and the connection's own, which pass on to its application
// what happens to its streams.
const ngtcp2_callbacks& quicCallbacks();

}  // namespace ovelund::quic
