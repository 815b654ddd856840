// One QUIC client connection's life: set up on its socket, its packets read
// and written as the loop says, its timers, and how it ends.
#include "quic/quic_connection.h"

#include <algorithm>
#include <utility>

#include "base/secure_random.h"
#include "net/deadline.h"
#include "net/socket_address.h"
#include "quic/quic_callbacks.h"
#include "quic/stream_packet.h"
#include "quic/transport_error.h"

namespace ovelund::quic {
namespace {

using namespace std::chrono_literals;

// Room for the largest packet the stack sends (it keeps to the path's
// limit, 1,452 bytes or less) and for any datagram that may come.
constexpr std::size_t packetRoom = 1500;
constexpr std::size_t receiveRoom = 65536;
// Datagrams read and packets written per wake-up, so that one busy
// connection cannot hold the loop.
constexpr int datagramsPerWakeUp = 64;
constexpr int packetsPerFlush = 64;

// What the peer may send: replies are at most 65,535 bytes and their
// prefix; many streams at once share the connection's window, which grows
// as the replies are read.
constexpr std::uint64_t streamWindow = 128 * 1024;
// Equal to 128 full stream windows (128 times 128 KiB is 16 MiB), so that many unread streams can
// fill theirs before the connection's limit holds them back.
constexpr std::uint64_t connectionWindow = 16 * 1024 * 1024;

// QUIC version 1 allows at most 20 bytes, and wants at least 8 for the destination a client picks
// for its first packet.
constexpr std::size_t connectionIdLength = 16;

}  // namespace

Result<std::unique_ptr<QuicConnection>> QuicConnection::open(net::Loop& loop, const net::Endpoint& peer,
                                                             const dns::ServerAddress& server,
                                                             const tls::TrustedRoots& roots, QuicSettings settings,
                                                             QuicApplication& application)
{
    auto socket = net::Socket::startConnect(peer, net::SocketType::datagram);
    if (!socket) return fail(settings.context, socket.error());
    auto local = socket->localEndpoint();
    if (!local) return fail(settings.context, local.error());
    // Not movable: the stack and the loop hold its address.
    std::unique_ptr<QuicConnection> connection(
        new QuicConnection(loop, std::move(*socket), std::move(settings), application));
    // A failure to start is told by the return value alone: closed() is not called for it. The
    // context is read from the connection because settings has been moved from.
    if (auto started = connection->start(*local, peer, server, roots); !started) {
        return fail(connection->settings_.context, started.error());
    }
    return connection;
}

QuicConnection::QuicConnection(net::Loop& loop, net::Socket socket, QuicSettings settings,
                               QuicApplication& application)
    : loop_(loop), socket_(std::move(socket)), settings_(std::move(settings)), application_(application),
      packet_(packetRoom), received_(receiveRoom)
{
}

Status QuicConnection::start(const net::Endpoint& local, const net::Endpoint& peer, const dns::ServerAddress& server,
                             const tls::TrustedRoots& roots)
{
    // The TLS session finds the ngtcp2 connection through this reference, which is why it is
    // filled in before the session is made. Until connection_ is set below, connectionOf() gives
    // null.
    reference_.get_conn = connectionOf;
    reference_.user_data = this;
    auto tls = QuicTls::make(server, roots, settings_.alpn, &reference_);
    if (!tls) return std::unexpected(tls.error());
    tls_ = std::move(*tls);

    const net::SocketAddress localAddress = net::toSocketAddress(local);
    const net::SocketAddress peerAddress = net::toSocketAddress(peer);
    // The system's socklen_t: unsigned on Linux, int on Windows.
    ngtcp2_path_storage_init(&path_, localAddress.get(), static_cast<ngtcp2_socklen>(localAddress.length),
                             peerAddress.get(), static_cast<ngtcp2_socklen>(peerAddress.length), nullptr);

    ngtcp2_cid destination{};
    ngtcp2_cid source{};
    destination.datalen = connectionIdLength;
    source.datalen = connectionIdLength;
    if (auto filled = fillSecureRandom(std::span(destination.data, destination.datalen)); !filled) return filled;
    if (auto filled = fillSecureRandom(std::span(source.data, source.datalen)); !filled) return filled;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // Must come from the same clock as the times passed to ngtcp2 later, all of which timestamp()
    // gives.
    settings.initial_ts = timestamp();
    // At least 1 ns, because the cast is to an unsigned type: a time-out already overspent, say -1
    // ns, would become the largest value there is instead of a short one.
    settings.handshake_timeout = static_cast<ngtcp2_duration>(std::max(settings_.handshakeTimeout, 1ns).count());

    ngtcp2_transport_params parameters;
    ngtcp2_transport_params_default(&parameters);
    parameters.initial_max_data = connectionWindow;
    // "Local" is seen from the side that sends the parameters: these are the bidirectional streams
    // opened here, and the window is for the peer's replies on them.
    parameters.initial_max_stream_data_bidi_local = streamWindow;
    parameters.initial_max_stream_data_uni = streamWindow;
    // The server may open no bidirectional streams, and only as many unidirectional ones as the
    // settings grant.
    parameters.initial_max_streams_bidi = 0;
    parameters.initial_max_streams_uni = settings_.peerUniStreams;
    parameters.max_idle_timeout = static_cast<ngtcp2_duration>(settings_.idleTimeout.count());

    ngtcp2_conn* raw = nullptr;
    if (const int code = ngtcp2_conn_client_new(&raw, &destination, &source, &path_.path, NGTCP2_PROTO_VER_V1,
                                                &quicCallbacks(), &settings, &parameters, nullptr, this);
        code != 0) {
        return fail(ngtcp2_strerror(code));
    }
    connection_.reset(raw);
    ngtcp2_conn_set_tls_native_handle(raw, tls_->session());

    // The callback holds a bare this, so the watch must be gone before the connection is. Writing
    // goes first and can end the connection, hence the check before reading.
    loop_.watch(socket_.descriptor(), net::Ready::read, [this](net::Ready ready) {
        if (net::has(ready, net::Ready::write)) onWritable();
        if (!ended_ && net::has(ready, net::Ready::read)) onReadable();
    });
    // Only schedules the first packet, which is written when the loop runs the deferred call.
    flush();
    return {};
}

// A deferred flush has its own share of alive_ and finds false there after the connection is gone.
// The timer and the watch have no such check, so they are removed here, unless end() has already
// done it.
QuicConnection::~QuicConnection()
{
    *alive_ = false;
    loop_.cancel(timer_);
    if (!ended_ && connection_ && !ngtcp2_conn_is_in_closing_period(connection_.get()) &&
        !ngtcp2_conn_is_in_draining_period(connection_.get())) {
        // Tells the server it may let go at once rather than at its idle
        // time-out; one try, as nothing waits for an answer.
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_default(&close);
        // An application code is only for a connection whose handshake is over; before that the
        // default stays, a transport close without error.
        if (connected_) ngtcp2_connection_close_error_set_application_error(&close, settings_.closeCode, nullptr, 0);
        const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
            connection_.get(), nullptr, nullptr, packet_.data(), packet_.size(), &close, timestamp());
        if (written > 0) (void)socket_.tryWrite(std::span(packet_.data(), static_cast<std::size_t>(written)));
    }
    if (!ended_) loop_.unwatch(socket_.descriptor());
}

ngtcp2_conn* QuicConnection::connectionOf(ngtcp2_crypto_conn_ref* reference)
{
    return static_cast<QuicConnection*>(reference->user_data)->connection_.get();
}

// Nanoseconds since the loop clock's own epoch, so that armTimer() can turn an expiry straight
// back into a time point of the loop.
std::uint64_t QuicConnection::timestamp() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(loop_.now().time_since_epoch()).count());
}

Result<std::optional<std::int64_t>> QuicConnection::openBidiStream()
{
    if (ended_) return fail("the connection has ended");
    std::int64_t stream = -1;
    const int code = ngtcp2_conn_open_bidi_stream(connection_.get(), &stream, nullptr);
    // Reaching the peer's stream limit is no failure: the caller gets nothing and can try again
    // after streamsAvailable().
    if (code == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::nullopt;
    if (code != 0) return fail(ngtcp2_strerror(code));
    return stream;
}

Result<std::int64_t> QuicConnection::openUniStream()
{
    if (ended_) return fail("the connection has ended");
    std::int64_t stream = -1;
    if (const int code = ngtcp2_conn_open_uni_stream(connection_.get(), &stream, nullptr); code != 0) {
        return fail(ngtcp2_strerror(code));
    }
    return stream;
}

// For bytes that received() did not count as taken up; counting them in both places would grant
// the peer too much. No flush is scheduled here, so the larger windows go out with the next
// packets written.
void QuicConnection::consume(std::int64_t stream, std::size_t bytes)
{
    if (ended_) return;
    ngtcp2_conn_extend_max_stream_offset(connection_.get(), stream, bytes);
    ngtcp2_conn_extend_max_offset(connection_.get(), bytes);
}

void QuicConnection::resetStream(std::int64_t stream, std::uint64_t code)
{
    if (ended_) return;
    // A stream that is gone already needs nothing.
    (void)ngtcp2_conn_shutdown_stream(connection_.get(), stream, code);
    flush();
}

// Calls made before the loop gets to the deferred work share one round of writing. It also keeps
// writePackets() from running inside the caller, which may be an ngtcp2 callback.
void QuicConnection::flush()
{
    if (flushScheduled_ || ended_) return;
    flushScheduled_ = true;
    loop_.defer([this, alive = alive_] {
        // Nothing of the connection may be touched before this check.
        if (!*alive) return;
        // Cleared before writing, so that writePackets() can schedule another round when it
        // reaches its limit.
        flushScheduled_ = false;
        if (!ended_) writePackets();
    });
}

void QuicConnection::onReadable()
{
    // Datagrams left after the last round keep the socket readable, so the next wait reports it
    // again.
    for (int round = 0; round < datagramsPerWakeUp; ++round) {
        auto got = socket_.tryReceiveDatagram(received_);
        if (!got) return end(got.error(), false);
        if (!*got) break;
        ngtcp2_pkt_info information{};
        const int code = ngtcp2_conn_read_pkt(connection_.get(), &path_.path, &information, received_.data(), **got,
                                              timestamp());
        if (code != 0) return endFor(code);
    }
    // Written once after the whole batch, so that one packet can acknowledge several datagrams.
    writePackets();
}

void QuicConnection::onWritable()
{
    if (unsent_.empty()) return;
    if (!sendPacket(unsent_)) return;
    // Must be empty before writePackets(), which does nothing while a packet is held back.
    unsent_.clear();
    loop_.change(socket_.descriptor(), net::Ready::read);
    if (!ended_) writePackets();
}

void QuicConnection::onTimer()
{
    // This timer has fired, so armTimer() must not be left with its old handle to cancel.
    timer_ = {};
    if (const int code = ngtcp2_conn_handle_expiry(connection_.get(), timestamp()); code != 0) return endFor(code);
    // Handling the expiry only updates ngtcp2's state; what it calls for, such as a probe after a
    // loss, is sent here.
    writePackets();
}

void QuicConnection::writePackets()
{
    // The packet held back goes first; onWritable() resumes the writing after it.
    if (!unsent_.empty()) return;
    const std::uint64_t now = timestamp();
    for (int packets = 0; packets < packetsPerFlush;) {
        auto written = writeStreamPacket(connection_.get(), application_, packet_, now);
        if (!written) {
            // Either the application failed, and its own error is the cause, or ngtcp2 did, and
            // endFor() finds words for the code.
            if (written.error().application) return end(std::move(*written.error().application), true);
            return endFor(written.error().libraryError);
        }
        if (*written == 0) break;
        ++packets;
        const std::span packet(packet_.data(), *written);
        if (!sendPacket(packet)) {
            if (ended_) return;
            // ngtcp2 counts this packet as sent and will not hand it out again at once, so the
            // bytes are copied out of packet_, which the next write overwrites.
            unsent_.assign(packet.begin(), packet.end());
            loop_.change(socket_.descriptor(), net::Ready::read | net::Ready::write);
            break;
        }
        // With 100 packets ready, 64 go now and the other 36 in a deferred round, after the loop
        // has had its turn.
        if (packets == packetsPerFlush) flush();
    }
    // Reading and writing both move the expiry, so the timer is set anew after each round.
    if (!ended_) armTimer();
}

// False means either that the socket would block or that the write failed and end() has run;
// callers tell the two apart by ended_.
bool QuicConnection::sendPacket(std::span<const std::uint8_t> packet)
{
    auto sent = socket_.tryWrite(packet);
    if (!sent) {
        end(sent.error(), false);
        return false;
    }
    return *sent != 0;
}

void QuicConnection::armTimer()
{
    loop_.cancel(timer_);
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(connection_.get());
    // ngtcp2's value for no timer at all.
    if (expiry == UINT64_MAX) return;
    const auto when = net::Loop::Clock::time_point(
        std::chrono::duration_cast<net::Loop::Clock::duration>(std::chrono::nanoseconds(expiry)));
    timer_ = loop_.at(when, [this] { onTimer(); });
}

int QuicConnection::record(Status status)
{
    if (status) return 0;
    // Only the first failure is kept, as later ones may merely follow from it.
    if (!callbackFailure_) callbackFailure_ = status.error();
    return NGTCP2_ERR_CALLBACK_FAILURE;
}

Error QuicConnection::closedByPeer()
{
    ngtcp2_connection_close_error close;
    ngtcp2_conn_get_connection_close_error(connection_.get(), &close);
    std::string text = "connection closed by the server with ";
    const bool byApplication = close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    // An application close counts as clean when it carries the same code this side closes with, a
    // transport close when it carries no error.
    closedWithoutError_ = byApplication ? close.error_code == settings_.closeCode : close.error_code == NGTCP2_NO_ERROR;
    if (byApplication) {
        text += namedCode(application_.errorName(close.error_code), close.error_code);
    } else {
        text += transportErrorText(close.error_code);
    }
    if (close.reasonlen > 0) {
        // The reason is not null-terminated, so its length must be given.
        text += ": " + std::string(reinterpret_cast<const char*>(close.reason), close.reasonlen);
    }
    return Error(std::move(text));
}

// Turns ngtcp2's code into a cause and decides whether to tell the peer: not when it closed first,
// fell silent or speaks another version, but in the remaining cases, where the failure arose on
// this side.
void QuicConnection::endFor(int libraryError)
{
    switch (libraryError) {
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING:
        return end(closedByPeer(), false);
    case NGTCP2_ERR_IDLE_CLOSE:
        return end(Error("the connection was idle too long"), false);
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        return end(Error(std::string(net::timedOutReason)), false);
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
        return end(Error("the server does not speak QUIC version 1"), false);
    case NGTCP2_ERR_CALLBACK_FAILURE:
        // The code says only that some callback failed; record() kept the reason. Without one,
        // ngtcp2's text is used below.
        if (callbackFailure_) return end(*callbackFailure_, true);
        break;
    case NGTCP2_ERR_CRYPTO:
        if (auto failure = tls_->handshakeFailure()) return end(std::move(*failure), true);
        if (const auto alert = ngtcp2_conn_get_tls_alert(connection_.get()); alert != 0) {
            // QUIC carries a TLS alert as 0x100 plus its number: alert 42 (0x2a) becomes 0x12a.
            return end(Error("TLS alert " + transportErrorText(NGTCP2_CRYPTO_ERROR | alert)), true);
        }
        break;
    default:
        break;
    }
    end(Error(ngtcp2_strerror(libraryError)), true);
}

void QuicConnection::end(Error why, bool tellPeer)
{
    // The first cause wins: later calls change nothing, which keeps closed() to a single call.
    if (ended_) return;
    if (tellPeer && !ngtcp2_conn_is_in_closing_period(connection_.get()) &&
        !ngtcp2_conn_is_in_draining_period(connection_.get())) {
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_default(&close);
        // The peer gets a general code with no reason text; the cause itself goes to the
        // application only.
        ngtcp2_connection_close_error_set_transport_error(&close, NGTCP2_INTERNAL_ERROR, nullptr, 0);
        const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
            connection_.get(), nullptr, nullptr, packet_.data(), packet_.size(), &close, timestamp());
        if (written > 0) (void)socket_.tryWrite(std::span(packet_.data(), static_cast<std::size_t>(written)));
    }
    // Set before closed() is called, so that whatever the application calls from there, such as
    // consume() or flush(), returns without touching ngtcp2.
    ended_ = true;
    loop_.cancel(timer_);
    loop_.unwatch(socket_.descriptor());
    // Before the handshake is over, an idle time-out reads as the context followed by ":
    // handshake: the connection was idle too long".
    const std::string prefix = connected_ ? settings_.context : settings_.context + ": handshake";
    application_.closed(Error(prefix + ": " + why.text()));
}

}  // namespace ovelund::quic
