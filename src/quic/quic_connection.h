// A QUIC client connection: what its owner and its application see of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "quic/quic_application.h"
#include "quic/quic_tls.h"
#include "tls/tls_trust.h"

namespace ovelund::quic {

struct QuicSettings {
    std::string alpn;
    // What failures of the connection start with: "quic 192.0.2.1:853".
    std::string context;
    // Unidirectional streams the peer may open (HTTP/3's control and QPACK
    // streams); none for DNS over QUIC.
    std::uint64_t peerUniStreams = 0;
    std::chrono::nanoseconds handshakeTimeout{std::chrono::seconds(10)};
    // A connection with nothing sent or received for this long closes.
    std::chrono::nanoseconds idleTimeout{std::chrono::seconds(10)};
    // The application's code for "no error": the connection is closed with
    // it when its owner is done, and a peer closing with it is done too.
    std::uint64_t closeCode = 0;
};

// One QUIC client connection, on a UDP socket of its own, driven by the
// loop: packets read when the socket is readable, written when the
// application has data and the connection room, and the stack's timers
// (loss recovery, idle time-out) on a loop timer. The application learns of
// everything through its QuicApplication calls; it is called only from the
// loop, never from within a call of its own to the connection, except that
// openBidiStream() may be called from within its callbacks. When the
// connection ends, closed() is the last call it makes: the owner may then
// destroy it, but not from within closed() itself (defer it).
class QuicConnection {
public:
    static Result<std::unique_ptr<QuicConnection>> open(net::Loop& loop, const net::Endpoint& peer,
                                                        const dns::ServerAddress& server,
                                                        const tls::TrustedRoots& roots, QuicSettings settings,
                                                        QuicApplication& application);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    bool connected() const { return connected_; }
    bool ended() const { return ended_; }
    // The peer closed the connection saying nothing went wrong: done with
    // it, not failing.
    bool closedWithoutError() const { return closedWithoutError_; }

    // A new bidirectional stream, or nothing when the peer allows no more
    // now (streamsAvailable() tells when it does again).
    Result<std::optional<std::int64_t>> openBidiStream();
    Result<std::int64_t> openUniStream();
    // Gives the peer room again for bytes the application took up later
    // than received() returned.
    void consume(std::int64_t stream, std::size_t bytes);
    // Abandons a stream in both directions with an application error code.
    void resetStream(std::int64_t stream, std::uint64_t code);

    // Writes what the application has to send, soon, from the loop.
    void flush();

private:
    QuicConnection(net::Loop& loop, net::Socket socket, QuicSettings settings, QuicApplication& application);

    Status start(const net::Endpoint& local, const net::Endpoint& peer, const dns::ServerAddress& server,
                 const tls::TrustedRoots& roots);
    std::uint64_t timestamp() const;

    void onReadable();
    void onWritable();
    void onTimer();
    // Writes packets until there is nothing more to send, the connection
    // can take no more or the socket blocks; then sets the timer.
    void writePackets();
    // False when the socket blocked: the packet stays for onWritable().
    bool sendPacket(std::span<const std::uint8_t> packet);
    void armTimer();

    // Ends the connection for a failure of the stack (a negative library
    // code): the peer is told when it still can be.
    void endFor(int libraryError);
    // Ends the connection with the cause; closed() follows.
    void end(Error why, bool tellPeer);
    Error closedByPeer();

    // Called from the stack's callbacks: a failure is kept for endFor().
    int record(Status status);

    static ngtcp2_conn* connectionOf(ngtcp2_crypto_conn_ref* reference);
    // The stack's callbacks (quic_callbacks.h) reach in.
    friend struct QuicCallbacks;

    struct Delete {
        void operator()(ngtcp2_conn* connection) const { ngtcp2_conn_del(connection); }
    };

    net::Loop& loop_;
    net::Socket socket_;
    QuicSettings settings_;
    QuicApplication& application_;
    ngtcp2_crypto_conn_ref reference_{};
    ngtcp2_path_storage path_{};
    std::unique_ptr<QuicTls> tls_;
    std::unique_ptr<ngtcp2_conn, Delete> connection_;
    net::Loop::TimerId timer_;
    std::vector<std::uint8_t> packet_;
    std::vector<std::uint8_t> unsent_;  // a packet the socket had no room for
    std::vector<std::uint8_t> received_;
    std::optional<Error> callbackFailure_;
    bool connected_ = false;
    bool ended_ = false;
    bool closedWithoutError_ = false;
    bool flushScheduled_ = false;
    // Cleared when the connection goes: a deferred flush finds it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::quic
