// The dnsdist test server's connection options, checked with raw queries:
// it counts the connections that bring queries to each listener, and it can
// close each connection after a number of queries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/system_error.h"
#include "base/unique_fd.h"
#include "dns/message.h"
#include "dns/query.h"
#include "support/dnsdist_server.h"
#include "support/raw_exchange.h"

namespace ovelund {
namespace {

using testing::DnsdistOptions;
using testing::DnsdistServer;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

constexpr auto enough = std::chrono::seconds(3);

struct Conversation {
    int answers = 0;       // replies to the queries, in the order sent
    bool closedByServer = false;
};

// Sends `queries` framed queries at once on one TCP connection, then reads
// replies until the server closes it, all are answered, or time is up.
Result<Conversation> converse(std::uint16_t port, int queries)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(systemError("socket", "TCP", errno));
    const timeval limit{enough.count(), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(systemError("connect", "TCP", errno));

    std::vector<std::uint8_t> frames;
    for (int n = 0; n < queries; ++n) {
        auto query = dns::buildQuery(std::to_string(n) + ".bench.ovelund.test", dns::RecordType::A,
                                     static_cast<std::uint16_t>(n));
        if (!query) return std::unexpected(query.error());
        frames.push_back(static_cast<std::uint8_t>(query->size() >> 8));
        frames.push_back(static_cast<std::uint8_t>(query->size() & 0xff));
        frames.insert(frames.end(), query->begin(), query->end());
    }
    if (::send(socket.get(), frames.data(), frames.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frames.size()))
        return std::unexpected(systemError("send", "TCP", errno));

    Conversation conversation;
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[4096];
    while (conversation.answers < queries) {
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            conversation.closedByServer = true;
            break;
        }
        if (got < 0) return std::unexpected(systemError("recv", "TCP", errno));
        received.insert(received.end(), buffer, buffer + got);
        // Every whole reply received so far.
        while (received.size() >= 2 && received.size() >= 2u + (std::size_t{received[0]} << 8 | received[1])) {
            const std::size_t length = std::size_t{received[0]} << 8 | received[1];
            auto header = dns::parseHeader(std::span(received).subspan(2, length));
            if (!header || header->identifier != conversation.answers) return fail("a reply out of order");
            ++conversation.answers;
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(2 + length));
        }
    }
    return conversation;
}

TEST(DnsdistConnections, CountsTheTcpConnectionsThatBringQueries)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.countConnections = true;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();
    const testing::ServerAddress listener{"127.0.0.1", server->port()};

    auto before = server->connectionCounts();
    ASSERT_TRUE(before) << before.error().text();
    // The start-up probes came over UDP: no connection yet.
    EXPECT_EQ(before->tcp, 0u);

    auto query = dns::buildQuery("v4.ovelund.test", dns::RecordType::A);
    ASSERT_TRUE(query);
    for (int n = 0; n < 3; ++n) {
        auto reply = testing::exchangeTcp(listener, *query, enough);  // a connection each
        ASSERT_TRUE(reply) << reply.error().text();
        ASSERT_TRUE(testing::exchangeUdp(listener, *query, enough));
    }
    auto many = converse(server->port(), 20);  // one connection, many queries
    ASSERT_TRUE(many) << many.error().text();
    EXPECT_EQ(many->answers, 20);
    EXPECT_TRUE(testing::acceptsConnections(listener, enough));  // nothing asked: not counted

    auto after = server->connectionCounts();
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->tcp, 4u);
    EXPECT_EQ(after->tls, 0u);
    EXPECT_EQ(after->https, 0u);
}

TEST(DnsdistConnections, ClosesEachConnectionOnceItBroughtTheQueriesAllowed)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.queriesPerConnection = 3;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    for (int queries : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(queries) + " queries");
        auto conversation = converse(server->port(), queries);
        ASSERT_TRUE(conversation) << conversation.error().text();
        EXPECT_EQ(conversation->answers, std::min(queries, 3));
        if (queries > 3) {
            EXPECT_TRUE(conversation->closedByServer);
        }
    }

    options.queriesPerConnection = 1;
    auto afterEachQuery = DnsdistServer::start(options);
    ASSERT_FALSE(afterEachQuery);
    EXPECT_EQ(afterEachQuery.error().text(), "dnsdist closes connections after 2 queries at the fewest");
}

TEST(DnsdistConnections, WithoutCountingThereAreNoCounts)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    auto counts = server->connectionCounts();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().text(), "dnsdist counts no connections: start it with countConnections");
}

}  // namespace
}  // namespace ovelund
