#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "net/loop.h"
#include "net/socket.h"
#include "tls/tls_trust.h"

namespace ovelund::tls {

// The fixed bound of DNS over TLS once a connection is made: its handshake,
// and the exchange of each query that goes out on it.
inline constexpr std::chrono::seconds tlsSessionLimit{10};

// How far a call that never waits got.
struct TlsProgress {
    std::size_t bytes = 0;  // written or read
    // What the socket must be ready for before the call can go on; nothing
    // when it did all it could.
    std::optional<net::Ready> waitFor;
    bool ended = false;  // reading: the server has closed the session
};

// A TLS client session (1.3 or 1.2) over a connected non-blocking stream
// socket, whose calls never wait: each goes as far as it can and says what
// the socket must be ready for to go on. The server's certificate is checked
// during the handshake: its chain against the trusted roots, and its names
// against the server's, a host name against the certificate's DNS names, an
// IP address against its IP addresses. Error texts are the reason alone.
class TlsStream {
public:
    // Sets the session up; the socket must outlive it and stay where it is.
    // Server name indication carries a host name; an IP address is not sent.
    static Result<std::unique_ptr<TlsStream>> start(net::Socket& socket, const dns::ServerAddress& server,
                                                    const TrustedRoots& roots);

    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;
    ~TlsStream() = default;

    // Carries the handshake on: nothing once it is over, else what to wait
    // for. A certificate that does not pass fails with "certificate
    // verification failed: <why>".
    Result<std::optional<net::Ready>> handshake();

    // Sends as many of the bytes as go now, in records as large as the
    // session allows. After a call that had to wait, the next must start
    // with the same bytes (more may follow them).
    Result<TlsProgress> write(std::span<const std::uint8_t> bytes);

    // The bytes of the next record, or that the session has ended (a server
    // that closes the connection without telling has ended it too), or what
    // to wait for. Messages after the handshake (session tickets, key
    // updates) are taken on the way.
    Result<TlsProgress> read(std::span<std::uint8_t> buffer);

    // Tells the server that nothing more comes, as far as that goes without
    // waiting.
    void close();

private:
    struct Deinit {
        void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
    };
    using Handle = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, Deinit>;

    explicit TlsStream(net::Socket& socket) : socket_(socket) {}

    Status setUp(const dns::ServerAddress& server, const TrustedRoots& roots);
    void startCall();
    // What to wait for after GnuTLS said it would block.
    net::Ready blockedDirection() const;
    // The error of a failed GnuTLS call.
    Error failure(int code);

    ssize_t pullInto(std::span<std::uint8_t> into);
    ssize_t pushFrom(std::span<const std::uint8_t> from);
    static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
    static int pullTimeout(gnutls_transport_ptr_t self, unsigned int milliseconds);

    net::Socket& socket_;
    Handle session_;
    // GnuTLS keeps a pointer to the name to check for the session's life.
    std::string expectedName_;
    // What the server's certificate is checked against; GnuTLS keeps
    // pointers into it until the session goes.
    std::array<gnutls_typed_vdata_st, 2> expectedOwner_{};
    // A DNS stamp's hashes, one of which a certificate of the chain must
    // match once the handshake is over; none for other addresses.
    std::vector<dns::CertificateHash> expectedHashes_;
    // What the socket would have had to wait for during the call under way:
    // tells a real wait from GnuTLS's "again" after a message it handled
    // itself.
    std::optional<net::Ready> blockedOn_;
    // What the socket reported when a transport function failed.
    std::optional<Error> transportError_;
    // Bytes read from the socket beyond what GnuTLS asked for: it asks for a
    // record's header and then its body, which one read brings both of, and
    // often the records behind them.
    std::array<std::uint8_t, 32 * 1024> readAhead_;
    std::size_t aheadStart_ = 0;
    std::size_t aheadEnd_ = 0;
};

}  // namespace ovelund::tls
