#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "dns/deadline.h"
#include "dns/framed_exchange.h"
#include "dns/server_address.h"
#include "dns/socket.h"
#include "dns/tls_trust.h"

namespace ovelund::dns {

// A TLS client session (1.2 or 1.3) over a connected stream socket, the
// server's certificate checked during the handshake: its chain against the
// trusted roots, and its names against the server's, a DNS name against the
// certificate's DNS names, an IP address against its IP addresses. Records go
// through the socket, so every wait keeps to the deadline of the call.
class TlsSession final : public ByteStream {
public:
    // The handshake. Server name indication carries the host name; an IP
    // address is not sent. A certificate that does not pass fails with
    // "certificate verification failed: <why>".
    static Result<std::unique_ptr<TlsSession>> open(Socket socket, const ServerAddress& server,
                                                    const TrustedRoots& roots, const Deadline& deadline);

    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Status send(std::span<const std::uint8_t> bytes, const Deadline& deadline) override;

    // 0 once the server has closed the session, with or without telling.
    Result<std::size_t> receive(std::span<std::uint8_t> buffer, const Deadline& deadline) override;

    // Tells the server that nothing more comes; waits for no answer.
    void close(const Deadline& deadline);

private:
    struct Deinit {
        void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
    };
    using Handle = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, Deinit>;

    TlsSession(Socket socket, const Deadline& deadline) : socket_(std::move(socket)), deadline_(deadline) {}

    Status setUp(const ServerAddress& server, const TrustedRoots& roots);
    Status handshake();
    void startCall(const Deadline& deadline);
    // The error of a failed GnuTLS call.
    Error failure(int code);

    static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
    static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static int pullTimeout(gnutls_transport_ptr_t self, unsigned int milliseconds);

    Socket socket_;
    Handle session_;
    // GnuTLS keeps a pointer to the name to check for the session's life.
    std::string expectedName_;
    // What the server's certificate is checked against; GnuTLS keeps
    // pointers into it until the session goes.
    std::array<gnutls_typed_vdata_st, 2> expectedOwner_{};
    // The deadline of the call under way, for the transport functions.
    Deadline deadline_;
    // What the socket reported when a transport function failed.
    std::optional<Error> transportError_;
};

}  // namespace ovelund::dns
