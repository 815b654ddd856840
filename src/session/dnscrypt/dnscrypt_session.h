#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "session/dnscrypt/dnscrypt_box.h"
#include "session/dnscrypt/dnscrypt_tcp_exchange.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "session/udp/udp_pacing.h"
#include "session/udp/udp_resends.h"
#include "session/udp/udp_session.h"

namespace ovelund::session {

// Who signs the resolver's certificates, as a DNSCrypt stamp names them.
struct DnscryptProvider {
    std::array<std::uint8_t, dnscryptKeySize> publicKey{};  // Ed25519
    std::string name;                                       // "2.dnscrypt-cert.example.com"
};

// DNSCrypt over UDP. The resolver's certificate is asked for (plain DNS,
// a TXT query for the provider name) when the first query needs it, and
// the queries wait for it within their time limits; it is asked for again
// once it has expired, or after several queries in a row had no reply.
// Each query goes sealed with the key the session's own key pair shares
// with the certificate's, with a fresh identifier and nonce, from one of a
// few sockets the session keeps: the nonce, which the reply carries, tells
// which query a reply is for (a source port of its own would protect
// nothing that the seal does not). A query without a reply is sent again,
// the same bytes, at the intervals of UdpCopies (the pacing's window is not
// applied: every query goes out at once). Datagrams that are not sealed for
// a query still waiting are waited past; a reply that is sealed for it but
// does not open fails it; a truncated reply has its query sent again over
// TCP. An error on a socket, such as the system refusing datagrams to the
// resolver, is the socket's and not one query's: it fails every query sent
// from it, and the next query gets a socket made afresh.
class DnscryptSession final : public Session {
public:
    DnscryptSession(net::Loop& loop, DnscryptProvider provider, std::vector<net::Endpoint> endpoints,
                    const Limits& limits, std::unique_ptr<DnscryptKeyPair> keys);
    ~DnscryptSession() override;

    void query(const Question& question, Done done) override;

    // Queries out at once from one socket: few enough that their replies fit
    // in the socket's receive buffer of the system's default size.
    static constexpr std::size_t queriesPerSocket = 64;

private:
    // The nonce is random: its first bytes are as good a hash as any.
    struct NonceHash {
        std::size_t operator()(const DnscryptClientNonce& nonce) const;
    };
    struct Channel {
        net::Socket socket;
        std::size_t out = 0;  // exchanges sent from it that have not ended
        // Waiting for room in the socket's send buffer, in order.
        std::deque<DnscryptClientNonce> unsent;
    };
    struct Exchange {
        std::size_t channel;  // in channels_
        std::uint16_t identifier;
        // The certificate's: a later certificate does not open its reply.
        std::shared_ptr<const DnscryptBox> box;
        dns::Bytes sealed;
        PendingQuery query;
        UdpCopies copies;
        bool unsent = false;  // in its channel's queue
    };
    using Exchanges = std::unordered_map<DnscryptClientNonce, Exchange, NonceHash>;

    void fetchCertificate();
    void certificateFetched(Result<dns::Message> reply);
    Result<std::shared_ptr<const DnscryptBox>> boxFrom(Result<dns::Message> reply) const;
    void armWaitTimer();
    void expireWaiting();
    // Sends the query; any failure is reported from the loop.
    void start(PendingQuery query);
    Result<std::size_t> channelWithRoom();
    Result<net::Socket> connect() const;
    // Sends the exchange's bytes (again), or queues them for room; an error
    // is its socket's.
    Status send(Exchanges::iterator exchange);
    void sendQueued(std::size_t channel);
    void readReplies(std::size_t channel);
    void channelFailed(std::size_t channel, const Error& error);
    void exchangeDue(const DnscryptClientNonce& nonce, Clock::time_point now);
    PendingQuery finish(Exchanges::iterator exchange);
    void fail(Exchanges::iterator exchange, Error error);
    void overTcp(Exchanges::iterator exchange);
    std::string peerText(std::size_t channel) const;
    std::string serverText() const;

    net::Loop& loop_;
    DnscryptProvider provider_;
    std::vector<net::Endpoint> endpoints_;
    Limits limits_;
    std::unique_ptr<DnscryptKeyPair> keys_;
    UdpPacing pacing_;
    // Plain DNS, for the certificate.
    UdpSession plain_;
    std::shared_ptr<const DnscryptBox> box_;  // null until fetched, and once it is to be fetched again
    bool fetching_ = false;
    unsigned timeoutsInARow_ = 0;
    // Same time limit for all, so the earliest deadline is at the front.
    std::deque<PendingQuery> waiting_;
    net::Loop::TimerId waitTimer_;
    // Null where a socket failed: the next one made takes its place.
    std::vector<std::unique_ptr<Channel>> channels_;
    Exchanges exchanges_;
    UdpWakes<DnscryptClientNonce> wakes_;
    std::unordered_map<std::uint64_t, std::unique_ptr<DnscryptTcpExchange>> tcp_;
    std::uint64_t tcpSequence_ = 0;
    // Tells work deferred to the loop whether the session is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::session
