// The transport under a stream connection: a TCP connection, or a TLS
// session over one, that moves bytes without ever waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "tls/tls_stream.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// What one read brought.
struct StreamRead {
    std::size_t bytes = 0;
    bool ended = false;  // the server has closed the connection
    bool more = false;   // there may be more to read at once
};

// One TCP connection to the server, or a TLS session over one, made from
// the loop: endpoints are tried in order until one takes the connection,
// and over TLS the handshake follows. Once it is open, the bytes queued go
// out as the socket takes them, and the listener hears when there is
// something to read. Error texts say what failed where: "connect tcp
// 192.0.2.1:53", "handshake tls 192.0.2.1:853", "write ...", "read ...".
class StreamLink {
public:
    enum class Phase { connecting, handshaking, open, closed };

    // Told what the connection on the link must act on. Only readable()
    // and failed() may close the link.
    class Listener {
    public:
        // The TCP connection is made; over TLS the handshake comes next.
        virtual void connectionMade() = 0;
        // Bytes may go both ways; what is queued when it returns is written
        // at once.
        virtual void opened() = 0;
        // There may be bytes to read(), or the end of the stream.
        virtual void readable() = 0;
        // Connecting, the handshake or a write failed: the link must be
        // closed. It never opened unless its phase is open.
        virtual void failed(Error why) = 0;

    protected:
        ~Listener() = default;
    };

    // Starts connecting from the loop, soon: a failure is never told within
    // the call that made the link. What it is given must outlive it; roots
    // are null for plain TCP.
    StreamLink(net::Loop& loop, const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
               const tls::TrustedRoots* roots, Listener& listener);
    ~StreamLink();
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    Phase phase() const { return phase_; }
    // Whether the connection is made (over TLS: the TCP connection).
    bool connected() const { return phase_ == Phase::handshaking || phase_ == Phase::open; }

    // Adds bytes behind those waiting to be written.
    void queue(std::span<const std::uint8_t> bytes);
    // Writes what is queued once the loop comes round, in one write for all
    // queued by then; while the socket has no room, once it has.
    void flushSoon();

    // The room one read wants.
    std::size_t readSize() const;
    // Reads into the room as much as comes without waiting.
    Result<StreamRead> read(std::span<std::uint8_t> room);

    // Over TLS, tells the server that nothing more comes, as far as that
    // goes without waiting.
    void announceClose();
    // Stops watching the socket and lets the connection go.
    void close();

    // "<operation> tcp 192.0.2.1:53" ("tls" over TLS), once connected.
    std::string context(std::string_view operation) const;
    // Why it is not open yet, for a query that waited too long: the
    // handshake timed out, an endpoint failed, or connecting timed out.
    Error notOpened() const;

private:
    void connectNext();
    void finishConnecting();
    void continueHandshake();
    void open();
    void onReady(net::Ready ready);
    void flush();
    void watchFor(net::Ready interest);
    void updateInterest();
    // The endpoint being connected to, in error texts.
    std::string attempted() const;

    net::Loop& loop_;
    const dns::ServerAddress& server_;
    const std::vector<net::Endpoint>& endpoints_;
    const tls::TrustedRoots* roots_;
    Listener& listener_;
    // Cleared when the link closes: what the loop runs later for it checks
    // first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Phase phase_ = Phase::connecting;

    std::size_t endpoint_ = 0;  // the one being tried
    std::optional<Error> firstFailure_;
    std::optional<net::Socket> socket_;
    std::unique_ptr<tls::TlsStream> tls_;
    std::string peer_;  // "tcp 192.0.2.1:53", "tls 192.0.2.1:853", once connected
    std::optional<net::Ready> interest_;

    dns::Bytes unsent_;
    std::size_t sentUpTo_ = 0;
    bool flushScheduled_ = false;
    // What the socket must be ready for before writing or reading goes on.
    std::optional<net::Ready> writeWaitsFor_;
    net::Ready readWaitsFor_ = net::Ready::read;
};

}  // namespace ovelund::session
