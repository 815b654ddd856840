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
#include "session/dnscrypt_box.h"
#include "session/dnscrypt_tcp_exchange.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "session/udp_pacing.h"
#include "session/udp_session.h"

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
// with the certificate's, from a socket of its own, with a fresh identifier
// and nonce; a query without a reply is sent again, the same bytes, at the
// intervals UdpPacing sets (its window is not applied: every query goes out
// at once). Datagrams that are not sealed for the query are waited past; a
// reply that is sealed for it but does not open fails it; a truncated reply
// has its query sent again over TCP.
class DnscryptSession final : public Session {
public:
    DnscryptSession(net::Loop& loop, DnscryptProvider provider, std::vector<net::Endpoint> endpoints,
                    const Limits& limits, std::unique_ptr<DnscryptKeyPair> keys);
    ~DnscryptSession() override;

    void query(const Question& question, Done done) override;

private:
    struct Exchange {
        net::Socket socket;
        std::uint16_t identifier;
        DnscryptClientNonce nonce;
        // The certificate's: a later certificate does not open its reply.
        std::shared_ptr<const DnscryptBox> box;
        dns::Bytes sealed;
        PendingQuery query;
        Clock::time_point sentAt;
        unsigned copies = 1;
        Clock::duration interval;
        net::Loop::TimerId timer;
    };

    void fetchCertificate();
    void certificateFetched(Result<dns::Message> reply);
    Result<std::shared_ptr<const DnscryptBox>> boxFrom(Result<dns::Message> reply) const;
    void armWaitTimer();
    void expireWaiting();
    // Sends the query; any failure is reported from the loop.
    void start(PendingQuery query);
    Status send(int fd);
    void readReplies(int fd);
    void exchangeDue(int fd);
    PendingQuery finish(int fd);
    void fail(int fd, Error error);
    void overTcp(int fd);
    Result<net::Socket> connect() const;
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
    std::unordered_map<int, std::unique_ptr<Exchange>> exchanges_;
    std::unordered_map<std::uint64_t, std::unique_ptr<DnscryptTcpExchange>> tcp_;
    std::uint64_t tcpSequence_ = 0;
    // Tells work deferred to the loop whether the session is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::session
