/*
 * Serves the connections of one socket in batches. A read takes up to 64 datagrams and hands each
 * to the connection that routes_ names, or to a newly accepted one; settle then lets every
 * connection touched write once, sends the packets gathered in the batch, and destroys those that
 * are done. Timers take the same way out through settle. connections_ owns the connections, while
 * routes_ and touched_ only point at them, so both must let go of a connection before or as it is
 * destroyed.
 */
#include "quic_bench_endpoint.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/socket.h>

#include "base/log.h"
#include "base/system_error.h"

namespace ovelund::bench {
namespace {

constexpr std::size_t batchSize = 64;
// Larger than any packet the tool sends; longer datagrams are dropped.
constexpr std::size_t datagramCapacity = 2048;
constexpr std::size_t packetCapacity = 1500;
// The IDs this server gives out; a client's first ones may be shorter.
constexpr std::size_t ownIdLength = 18;

// A map key made of the raw bytes; zero bytes are kept, since the range sets the length.
std::string idText(std::span<const std::uint8_t> id) { return std::string(id.begin(), id.end()); }

}  // namespace

std::uint64_t quicBenchNow()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The datagrams read and the packets to send, a batch of each.
struct QuicBenchEndpoint::Batch {
    // Datagram i has the slot at i * datagramCapacity, so number 3 starts at byte 6144. The
    // headers point into these arrays, which stay in place because the batch lives on the heap.
    std::array<std::uint8_t, batchSize * datagramCapacity> in{};
    std::array<iovec, batchSize> inVectors{};
    std::array<sockaddr_storage, batchSize> sources{};
    std::array<mmsghdr, batchSize> received{};

    std::array<std::uint8_t, batchSize * packetCapacity> out{};
    std::array<iovec, batchSize> outVectors{};
    std::array<sockaddr_storage, batchSize> peers{};
    std::array<mmsghdr, batchSize> sent{};
    // The slots of the outgoing arrays in use, 0 to 64.
    unsigned pending = 0;
};

QuicBenchEndpoint::QuicBenchEndpoint(int socket, const QuicBenchService& service)
    : socket_(socket), service_(service), batch_(std::make_unique<Batch>())
{
    socklen_t length = sizeof local_;
    // A socket the workers bound: it has its address.
    (void)::getsockname(socket_, reinterpret_cast<sockaddr*>(&local_), &length);
}

// Members go in reverse order of declaration, so routes_ would be gone before connections_;
// emptying the vector here keeps the map alive for the calls to unroute.
QuicBenchEndpoint::~QuicBenchEndpoint()
{
    // The connections unroute themselves as they go.
    connections_.clear();
}

void QuicBenchEndpoint::route(std::span<const std::uint8_t> id, QuicBenchConnection& connection)
{
    routes_[idText(id)] = &connection;
}

void QuicBenchEndpoint::unroute(std::span<const std::uint8_t> id) { routes_.erase(idText(id)); }

Status QuicBenchEndpoint::onReadable()
{
    Batch& batch = *batch_;
    for (std::size_t i = 0; i < batchSize; ++i) {
        batch.inVectors[i] = {batch.in.data() + i * datagramCapacity, datagramCapacity};
        // Filled anew for every read, since the call overwrites the address length and the flags.
        batch.received[i].msg_hdr = {};
        batch.received[i].msg_hdr.msg_name = &batch.sources[i];
        batch.received[i].msg_hdr.msg_namelen = sizeof batch.sources[i];
        batch.received[i].msg_hdr.msg_iov = &batch.inVectors[i];
        batch.received[i].msg_hdr.msg_iovlen = 1;
    }
    // Never waits. Datagrams beyond the 64th stay in the socket for the next call.
    const int count = ::recvmmsg(socket_, batch.received.data(), batchSize, MSG_DONTWAIT, nullptr);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
        return std::unexpected(systemError("recvmmsg", "127.0.0.1", errno));
    }
    // One time for the whole batch, its writes included.
    const std::uint64_t now = quicBenchNow();
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        if ((batch.received[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
        receive(std::span<const std::uint8_t>(batch.in.data() + i * datagramCapacity, batch.received[i].msg_len),
                batch.sources[i], batch.received[i].msg_hdr.msg_namelen, now);
    }
    settle(now);
    return {};
}

void QuicBenchEndpoint::receive(std::span<const std::uint8_t> datagram, sockaddr_storage& source,
                                socklen_t length, std::uint64_t now)
{
    ngtcp2_version_cid ids{};
    // A short header does not carry the length of its connection ID, so the length this server
    // uses must be given. A datagram that cannot be parsed, or whose version the library would
    // have negotiated, is dropped unanswered.
    if (ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), ownIdLength) != 0) return;
    QuicBenchConnection* connection = nullptr;
    if (const auto found = routes_.find(idText(std::span(ids.dcid, ids.dcidlen))); found != routes_.end()) {
        connection = found->second;
    } else {
        ngtcp2_pkt_hd header{};
        // Only a packet that can open a connection passes; a late one for a connection already
        // destroyed ends here.
        if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
        const ngtcp2_addr local{reinterpret_cast<sockaddr*>(&local_), sizeof local_};
        const ngtcp2_addr peer{reinterpret_cast<sockaddr*>(&source), length};
        auto accepted = QuicBenchConnection::accept(header, local, peer, *this, service_, now);
        if (!accepted) {
            logLine("QUIC bench server: " + accepted.error().text());
            return;
        }
        // Taken before the move. The connection itself stays where it is when the vector grows, so
        // this pointer and those in routes_ remain good.
        connection = accepted->get();
        connections_.push_back(std::move(*accepted));
        // One line per connection, for a benchmark to count.
        logLine("connection " + service_.alpn);
    }
    connection->read(datagram, now);
    // Five datagrams for one connection still lead to one write, after the last of them is read.
    if (std::ranges::find(touched_, connection) == touched_.end()) touched_.push_back(connection);
}

void QuicBenchEndpoint::settle(std::uint64_t now)
{
    for (QuicBenchConnection* connection : touched_) connection->write(now);
    // Emptied before any connection is destroyed, so that no dangling pointer is left for the next
    // round.
    touched_.clear();
    flushSends();
    std::erase_if(connections_, [](const std::unique_ptr<QuicBenchConnection>& connection) {
        return connection->done();
    });
}

void QuicBenchEndpoint::onTimers()
{
    const std::uint64_t now = quicBenchNow();
    for (const auto& connection : connections_) {
        if (connection->expiry() <= now) connection->expire(now);
    }
    // touched_ is empty at this point, so this only flushes packets already gathered and drops the
    // connections that are done.
    settle(now);
}

std::uint64_t QuicBenchEndpoint::nextExpiry() const
{
    // Stays at the maximum, meaning never, when there are no connections.
    std::uint64_t first = UINT64_MAX;
    for (const auto& connection : connections_) first = std::min(first, connection->expiry());
    return first;
}

void QuicBenchEndpoint::send(const ngtcp2_addr& peer, std::span<const std::uint8_t> packet)
{
    Batch& batch = *batch_;
    if (packet.size() > packetCapacity) return;
    // A full batch goes out first, which keeps the slot taken next between 0 and 63.
    if (batch.pending == batchSize) flushSends();
    const unsigned at = batch.pending++;
    // Packet and address are both copied, so the caller may reuse its buffers before the batch is
    // flushed.
    std::memcpy(batch.out.data() + at * packetCapacity, packet.data(), packet.size());
    std::memcpy(&batch.peers[at], peer.addr, std::min<std::size_t>(peer.addrlen, sizeof batch.peers[at]));
    batch.outVectors[at] = {batch.out.data() + at * packetCapacity, packet.size()};
    batch.sent[at].msg_hdr = {};
    batch.sent[at].msg_hdr.msg_name = &batch.peers[at];
    batch.sent[at].msg_hdr.msg_namelen = peer.addrlen;
    batch.sent[at].msg_hdr.msg_iov = &batch.outVectors[at];
    batch.sent[at].msg_hdr.msg_iovlen = 1;
}

void QuicBenchEndpoint::flushSends()
{
    Batch& batch = *batch_;
    // The system may take fewer than asked. With 10 pending and 4 taken, the next call starts at
    // packet 4; if that one is refused, it is skipped and sending goes on at 5. An interrupted
    // call is repeated from the same packet.
    for (unsigned done = 0; done < batch.pending;) {
        const int sent = ::sendmmsg(socket_, batch.sent.data() + done, batch.pending - done, 0);
        if (sent > 0) done += static_cast<unsigned>(sent);
        // A packet the system refuses is lost, as on any network: the stack
        // sends it again.
        else if (errno != EINTR) ++done;
    }
    batch.pending = 0;
}

}  // namespace ovelund::bench
