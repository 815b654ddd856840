#include "dns/tls_session.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "dns/certificate_check.h"
#include "dns/tls_error.h"

namespace ovelund::dns {
namespace {

// TLS 1.3 or 1.2, nothing older; the library's ciphers otherwise.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

}  // namespace

Result<std::unique_ptr<TlsSession>> TlsSession::open(Socket socket, const ServerAddress& server,
                                                     const TrustedRoots& roots, const Deadline& deadline)
{
    // Not movable: GnuTLS calls back with its address.
    std::unique_ptr<TlsSession> session(new TlsSession(std::move(socket), deadline));
    if (auto ready = session->setUp(server, roots); !ready) return std::unexpected(ready.error());
    if (auto done = session->handshake(); !done) return std::unexpected(done.error());
    return session;
}

Status TlsSession::setUp(const ServerAddress& server, const TrustedRoots& roots)
{
    gnutls_session_t raw = nullptr;
    if (const int code = gnutls_init(&raw, GNUTLS_CLIENT); code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    session_.reset(raw);
    if (const int code = gnutls_priority_set_direct(raw, priorities, nullptr); code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    if (const int code = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, roots.credentials());
        code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    expectedName_ = certificateName(server);
    if (!server.literal) {
        if (const int code = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, expectedName_.data(), expectedName_.size());
            code != GNUTLS_E_SUCCESS) {
            return fail(tlsReason(code));
        }
    }
    // GnuTLS takes a name in the text form of an IP address as that address,
    // and matches it against the certificate's IP addresses only. The
    // certificate must also be one for a TLS server, not only for a client.
    expectedOwner_ = serverCertificateData(expectedName_);
    gnutls_session_set_verify_cert2(raw, expectedOwner_.data(), static_cast<unsigned>(expectedOwner_.size()), 0);
    gnutls_transport_set_ptr(raw, this);
    gnutls_transport_set_push_function(raw, push);
    gnutls_transport_set_pull_function(raw, pull);
    gnutls_transport_set_pull_timeout_function(raw, pullTimeout);
    return {};
}

Status TlsSession::handshake()
{
    int code = 0;
    do {
        code = gnutls_handshake(session_.get());
    } while (code < 0 && gnutls_error_is_fatal(code) == 0 && !deadline_.passed());
    if (code < 0) return std::unexpected(failure(code));
    return {};
}

Status TlsSession::send(std::span<const std::uint8_t> bytes, const Deadline& deadline)
{
    startCall(deadline);
    while (!bytes.empty()) {
        const ssize_t sent = gnutls_record_send(session_.get(), bytes.data(), bytes.size());
        if (sent >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        const int code = static_cast<int>(sent);
        if (gnutls_error_is_fatal(code) != 0 || deadline_.passed()) return std::unexpected(failure(code));
    }
    return {};
}

Result<std::size_t> TlsSession::receive(std::span<std::uint8_t> buffer, const Deadline& deadline)
{
    startCall(deadline);
    for (;;) {
        const ssize_t got = gnutls_record_recv(session_.get(), buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        const int code = static_cast<int>(got);
        // A server that closes the connection without a closing alert has
        // still closed it.
        if (code == GNUTLS_E_PREMATURE_TERMINATION) return 0;
        // Warnings, a renegotiation request (ignored), a key update: read on.
        if (gnutls_error_is_fatal(code) != 0 || deadline_.passed()) return std::unexpected(failure(code));
    }
}

void TlsSession::close(const Deadline& deadline)
{
    startCall(deadline);
    gnutls_bye(session_.get(), GNUTLS_SHUT_WR);
}

void TlsSession::startCall(const Deadline& deadline)
{
    deadline_ = deadline;
    transportError_.reset();
}

Error TlsSession::failure(int code)
{
    switch (code) {
    case GNUTLS_E_PUSH_ERROR:
    case GNUTLS_E_PULL_ERROR:
        if (transportError_) return *transportError_;
        break;
    case GNUTLS_E_TIMEDOUT:
        return Error(std::string(timedOutReason));
    case GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR:
        return Error(certificateFailure(gnutls_session_get_verify_cert_status(session_.get())));
    case GNUTLS_E_FATAL_ALERT_RECEIVED:
        if (const char* alert = gnutls_alert_get_name(gnutls_alert_get(session_.get())); alert != nullptr) {
            return Error(tlsReason(code) + ": " + reasonText(alert));
        }
        break;
    default:
        // A non-fatal code comes here only when the deadline has passed.
        if (gnutls_error_is_fatal(code) == 0) return Error(std::string(timedOutReason));
        break;
    }
    return Error(tlsReason(code));
}

ssize_t TlsSession::push(gnutls_transport_ptr_t self, const void* data, std::size_t size)
{
    auto& session = *static_cast<TlsSession*>(self);
    auto sent = session.socket_.send({static_cast<const std::uint8_t*>(data), size}, session.deadline_);
    if (!sent) {
        session.transportError_ = sent.error();
        gnutls_transport_set_errno(session.session_.get(), EIO);
        return -1;
    }
    return static_cast<ssize_t>(size);
}

ssize_t TlsSession::pull(gnutls_transport_ptr_t self, void* data, std::size_t size)
{
    auto& session = *static_cast<TlsSession*>(self);
    auto got = session.socket_.receive({static_cast<std::uint8_t*>(data), size}, session.deadline_);
    if (!got) {
        session.transportError_ = got.error();
        gnutls_transport_set_errno(session.session_.get(), EIO);
        return -1;
    }
    return static_cast<ssize_t>(*got);
}

int TlsSession::pullTimeout(gnutls_transport_ptr_t self, unsigned int milliseconds)
{
    auto& session = *static_cast<TlsSession*>(self);
    Deadline until = session.deadline_;
    if (milliseconds != GNUTLS_INDEFINITE_TIMEOUT) {
        const auto asked = Deadline::Clock::now() + std::chrono::milliseconds(milliseconds);
        if (asked < until.at()) until = Deadline(asked);
    }
    auto readable = session.socket_.readable(until);
    if (!readable) {
        session.transportError_ = readable.error();
        gnutls_transport_set_errno(session.session_.get(), EIO);
        return -1;
    }
    return *readable ? 1 : 0;
}

}  // namespace ovelund::dns
