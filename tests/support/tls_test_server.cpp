#include "support/tls_test_server.h"

#include <stdexcept>
#include <utility>

#include <sys/socket.h>

#include "base/unique_fd.h"

namespace ovelund::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Deinit {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using Session = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, Deinit>;

void check(int code, const char* what)
{
    if (code < 0) throw std::runtime_error(std::string("TLS test server: ") + what + ": " + gnutls_strerror(code));
}

// Exactly `size` bytes, or false when the session ends first.
bool readExactly(gnutls_session_t session, Bytes& into, std::size_t size)
{
    into.resize(size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = gnutls_record_recv(session, into.data() + filled, size - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || gnutls_error_is_fatal(static_cast<int>(got)) != 0) {
            return false;
        }
    }
    return true;
}

// Until the client closes the session or the connection.
void awaitTheEnd(gnutls_session_t session)
{
    Bytes buffer(512);
    for (;;) {
        const ssize_t got = gnutls_record_recv(session, buffer.data(), buffer.size());
        if (got == 0 || (got < 0 && gnutls_error_is_fatal(static_cast<int>(got)) != 0)) return;
    }
}

}  // namespace

TlsTestServer::TlsTestServer(const CertificateAndKey& certificate, TlsAnswer answer, std::string priorities)
    : answer_(std::move(answer)), priorities_(std::move(priorities))
{
    gnutls_certificate_credentials_t credentials = nullptr;
    check(gnutls_certificate_allocate_credentials(&credentials), "credentials");
    credentials_.reset(credentials);
    check(gnutls_certificate_set_x509_key_file(credentials, certificate.certificate.c_str(), certificate.key.c_str(),
                                               GNUTLS_X509_FMT_PEM),
          "load the certificate");
    server_ = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting a socket down wakes a thread blocked on it.
        ::shutdown(listener_.fd(), SHUT_RDWR);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    server_.join();
}

std::string TlsTestServer::address(std::string_view host) const
{
    return "tls://" + std::string(host) + ":" + std::to_string(port());
}

std::vector<TlsConnection> TlsTestServer::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

void TlsTestServer::serve()
{
    for (;;) {
        UniqueFd connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!connection) continue;
            connection_ = connection.get();
        }
        try {
            serveConnection(connection.get());
        } catch (const std::runtime_error&) {
            // The client sees the connection end.
        }
        std::lock_guard lock(mutex_);
        connection_ = -1;
    }
}

void TlsTestServer::remember(const TlsConnection& seen)
{
    std::lock_guard lock(mutex_);
    connections_.push_back(seen);
}

void TlsTestServer::serveConnection(int fd)
{
    TlsConnection seen;
    gnutls_session_t raw = nullptr;
    // A client gone first must give an error, not SIGPIPE.
    check(gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_SIGNAL), "session");
    Session session(raw);
    check(gnutls_priority_set_direct(raw, priorities_.c_str(), nullptr), "priorities");
    check(gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials_.get()), "credentials");
    gnutls_transport_set_int(raw, fd);

    int code = 0;
    do {
        code = gnutls_handshake(raw);
    } while (code < 0 && gnutls_error_is_fatal(code) == 0);
    if (code < 0) return remember(seen);
    seen.version = gnutls_protocol_get_name(gnutls_protocol_get_version(raw));
    char name[256];
    std::size_t size = sizeof name;
    unsigned type = 0;
    if (gnutls_server_name_get(raw, name, &size, &type, 0) == GNUTLS_E_SUCCESS) seen.serverName.assign(name, size);

    Bytes length;
    if (readExactly(raw, length, 2)) readExactly(raw, seen.query, static_cast<std::size_t>(length[0] << 8 | length[1]));
    // Before the answer, so that a client that has its reply finds the
    // connection here.
    remember(seen);
    if (seen.query.empty()) return;
    const std::vector<Bytes> records = answer_(seen.query);
    if (records.empty()) return awaitTheEnd(raw);
    for (const Bytes& record : records) {
        if (gnutls_record_send(raw, record.data(), record.size()) < 0) return;
    }
    gnutls_bye(raw, GNUTLS_SHUT_WR);
}

}  // namespace ovelund::testing
