// One server connection of the QUIC bench server: accepted, fed the
// client's packets, written until the stack has nothing more, ended.
#include "quic_bench_connection.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/secure_random.h"
#include "quic/stream_packet.h"
#include "quic_bench_callbacks.h"

namespace ovelund::bench {
namespace {

using namespace std::chrono_literals;

// As the tool's client: room for the largest packet the stack sends.
constexpr std::size_t packetRoom = 1500;
constexpr std::size_t connectionIdLength = 18;

// Windows that never hold the client back either.
constexpr std::uint64_t streamWindow = 256 * 1024;
constexpr std::uint64_t connectionWindow = 64 * 1024 * 1024;
constexpr auto idleTimeout = 30s;

std::string idText(std::span<const std::uint8_t> id) { return std::string(id.begin(), id.end()); }

}  // namespace

QuicBenchConnection::QuicBenchConnection(QuicBenchHost& host, const ngtcp2_addr& local, const ngtcp2_addr& peer)
    : host_(host), packet_(packetRoom)
{
    ngtcp2_path_storage_init(&path_, local.addr, local.addrlen, peer.addr, peer.addrlen, nullptr);
}

Result<std::unique_ptr<QuicBenchConnection>> QuicBenchConnection::accept(const ngtcp2_pkt_hd& header,
                                                                         const ngtcp2_addr& local,
                                                                         const ngtcp2_addr& peer, QuicBenchHost& host,
                                                                         const QuicBenchService& service,
                                                                         std::uint64_t now)
{
    // Not movable: the stack, the TLS session and the routes hold its address.
    std::unique_ptr<QuicBenchConnection> connection(new QuicBenchConnection(host, local, peer));
    connection->reference_.get_conn = connectionOf;
    connection->reference_.user_data = connection.get();

    ngtcp2_cid own{};
    own.datalen = connectionIdLength;
    if (auto filled = fillSecureRandom(std::span(own.data, own.datalen)); !filled) return std::unexpected(filled.error());

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now;

    ngtcp2_transport_params parameters;
    ngtcp2_transport_params_default(&parameters);
    parameters.initial_max_data = connectionWindow;
    parameters.initial_max_stream_data_bidi_remote = streamWindow;
    parameters.initial_max_stream_data_uni = streamWindow;
    parameters.initial_max_streams_bidi = quicBenchClientStreams;
    parameters.initial_max_streams_uni = service.clientUniStreams;
    parameters.max_idle_timeout = static_cast<ngtcp2_duration>(std::chrono::nanoseconds(idleTimeout).count());
    parameters.original_dcid = header.dcid;

    ngtcp2_conn* raw = nullptr;
    if (const int code = ngtcp2_conn_server_new(&raw, &header.scid, &own, &connection->path_.path, header.version,
                                                &quicBenchCallbacks(), &settings, &parameters, nullptr,
                                                connection.get());
        code != 0) {
        return fail(ngtcp2_strerror(code));
    }
    connection->connection_.reset(raw);
    auto tls = service.tls->session(service.alpn, &connection->reference_);
    if (!tls) return std::unexpected(tls.error());
    connection->tls_ = std::move(*tls);
    ngtcp2_conn_set_tls_native_handle(raw, connection->tls_.get());
    connection->application_ = service.application(*connection);
    // The client's Initial packets go to the ID it chose until it learns ours.
    connection->addId(std::span(header.dcid.data, header.dcid.datalen));
    connection->addId(std::span(own.data, own.datalen));
    return connection;
}

QuicBenchConnection::~QuicBenchConnection()
{
    for (const std::string& id : ids_) {
        host_.unroute(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    }
}

ngtcp2_conn* QuicBenchConnection::connectionOf(ngtcp2_crypto_conn_ref* reference)
{
    return static_cast<QuicBenchConnection*>(reference->user_data)->connection_.get();
}

void QuicBenchConnection::addId(std::span<const std::uint8_t> id)
{
    ids_.push_back(idText(id));
    host_.route(id, *this);
}

void QuicBenchConnection::removeId(std::span<const std::uint8_t> id)
{
    const auto found = std::ranges::find(ids_, idText(id));
    if (found == ids_.end()) return;
    ids_.erase(found);
    host_.unroute(id);
}

int QuicBenchConnection::record(Status status)
{
    if (status) return 0;
    if (!callbackFailure_) callbackFailure_ = status.error();
    return NGTCP2_ERR_CALLBACK_FAILURE;
}

void QuicBenchConnection::read(std::span<const std::uint8_t> datagram, std::uint64_t now)
{
    if (done_) return;
    ngtcp2_pkt_info information{};
    if (const int code =
            ngtcp2_conn_read_pkt(connection_.get(), &path_.path, &information, datagram.data(), datagram.size(), now);
        code != 0) {
        endFor(code, now);
    }
}

void QuicBenchConnection::expire(std::uint64_t now)
{
    if (done_) return;
    if (const int code = ngtcp2_conn_handle_expiry(connection_.get(), now); code != 0) return endFor(code, now);
    write(now);
}

std::uint64_t QuicBenchConnection::expiry() const
{
    return done_ ? UINT64_MAX : ngtcp2_conn_get_expiry(connection_.get());
}

void QuicBenchConnection::write(std::uint64_t now)
{
    if (done_) return;
    for (;;) {
        auto written = quic::writeStreamPacket(connection_.get(), *application_, packet_, now);
        if (!written) {
            if (written.error().application) return endFor(record(std::unexpected(*written.error().application)), now);
            return endFor(written.error().libraryError, now);
        }
        if (*written == 0) return;
        host_.send(path_.path.remote, std::span(packet_.data(), *written));
    }
}

Result<std::int64_t> QuicBenchConnection::openUniStream()
{
    std::int64_t stream = -1;
    if (const int code = ngtcp2_conn_open_uni_stream(connection_.get(), &stream, nullptr); code != 0) {
        return fail(ngtcp2_strerror(code));
    }
    return stream;
}

void QuicBenchConnection::consume(std::int64_t stream, std::size_t bytes)
{
    ngtcp2_conn_extend_max_stream_offset(connection_.get(), stream, bytes);
    ngtcp2_conn_extend_max_offset(connection_.get(), bytes);
}

void QuicBenchConnection::shutdownStream(std::int64_t stream, std::uint64_t code)
{
    (void)ngtcp2_conn_shutdown_stream(connection_.get(), stream, code);
}

void QuicBenchConnection::endFor(int libraryError, std::uint64_t now)
{
    done_ = true;
    switch (libraryError) {
    // The client closed, went quiet or needs no answer: nothing to send.
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING:
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        return;
    default:
        break;
    }
    if (libraryError == NGTCP2_ERR_CALLBACK_FAILURE && callbackFailure_) {
        logLine("QUIC bench server: connection closed: " + callbackFailure_->text());
    }
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_default(&close);
    ngtcp2_connection_close_error_set_transport_error_liberr(&close, libraryError, nullptr, 0);
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(connection_.get(), nullptr, nullptr,
                                                                    packet_.data(), packet_.size(), &close, now);
    if (written > 0) host_.send(path_.path.remote, std::span(packet_.data(), static_cast<std::size_t>(written)));
}

}  // namespace ovelund::bench
