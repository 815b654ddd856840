// Many rows looked up at once through the real binary share a few
// connections to the resolver for the whole run: the dnsdist test server
// counts them over TCP, DNS over TLS and DNS over HTTPS (HTTP/2), the
// HTTP/1.1 test server over HTTP/1.1 kept alive; and a server that closes
// every connection after a few queries still answers every row, asked again
// on new connections.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "session/connection_budget.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/http1_doh_server.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::ConnectionCounts;
using testing::DnsdistOptions;
using testing::DnsdistServer;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

constexpr std::size_t inFlight = 100;
constexpr std::size_t rowCount = 1000;
// An address query and a TXT query for each row.
constexpr std::size_t queryCount = 2 * rowCount;

// Runs the tool over rowCount distinct names, inFlight at a time, checks
// that every row got its AS number, and gives how many connections
// `connections`, the server's count, grew by meanwhile.
template <typename Count>
std::size_t connectionsOfARun(const std::string& resolver, Count connections)
{
    std::string list;
    std::vector<std::string> lines;
    std::vector<std::string> rows;
    for (std::size_t n = 0; n < rowCount; ++n) {
        const std::string host = "row" + std::to_string(n) + ".bench.ovelund.test";
        list += host + "\n";
        lines.push_back("AS64600  " + host);
        rows.push_back("AS64600;" + host);
    }
    const std::size_t before = connections();
    testing::TempDir dir;
    dir.write("list.csv", list);
    const auto outcome = testing::runOvelund({"@" + resolver, "-t2", "-p" + std::to_string(inFlight), "list.csv"},
                                             dir.path(), {{"SSL_CERT_FILE", testing::certificates().caFile.string()}});
    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), lines, rows));
    return connections() - before;
}

struct Listener {
    std::string name;
    std::string resolver;
    std::size_t ConnectionCounts::*count;
};

std::vector<Listener> streamListeners(const DnsdistServer& server, bool withHttps)
{
    std::vector<Listener> listeners = {{"TCP", server.address("tcp"), &ConnectionCounts::tcp},
                                       {"DNS over TLS", server.tlsAddress(), &ConnectionCounts::tls}};
    if (withHttps) listeners.push_back({"DNS over HTTPS", server.httpsAddress(), &ConnectionCounts::https});
    return listeners;
}

std::size_t connectionsOfARun(const DnsdistServer& server, const Listener& listener)
{
    return connectionsOfARun(listener.resolver, [&] {
        auto counts = server.connectionCounts();
        EXPECT_TRUE(counts) << counts.error().text();
        return counts ? (*counts).*listener.count : 0;
    });
}

TEST(SharedConnections, AThousandRowsAtOnceShareAFewConnections)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.tls = testing::certificates().localhost;
    options.https = testing::certificates().localhost;
    options.countConnections = true;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    for (const Listener& listener : streamListeners(*server, true)) {
        SCOPED_TRACE(listener.name);
        const std::size_t connections = connectionsOfARun(*server, listener);
        // None would mean the count saw none of the run's queries.
        EXPECT_GE(connections, 1u);
        // A loop that holds none takes one even when the others took the
        // run's first ones already.
        EXPECT_LE(connections, session::ConnectionBudget::bound);
    }
}

TEST(SharedConnections, AServerThatClosesEveryConnectionAfterTenQueriesStillAnswersEveryRow)
{
    SKIP_WITHOUT_DNSDIST();
    constexpr int queriesPerConnection = 10;
    DnsdistOptions options;
    options.tls = testing::certificates().localhost;
    options.queriesPerConnection = queriesPerConnection;
    options.countConnections = true;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    for (const Listener& listener : streamListeners(*server, false)) {
        SCOPED_TRACE(listener.name);
        const std::size_t connections = connectionsOfARun(*server, listener);
        // The server did close them: it took at least this many.
        EXPECT_GE(connections, queryCount / queriesPerConnection);
    }
}

TEST(SharedConnections, OverHttp11AThousandRowsAtOnceKeepTheirConnectionsAlive)
{
    SKIP_WITHOUT_DNSDIST();
    if (!testing::findOnPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // dnsdist speaks HTTP/2 to any client that offers it: this server offers
    // HTTP/1.1 alone, and asks dnsdist over UDP.
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    auto server = testing::Http1DohServer::start(testing::certificates().localhost,
                                                 "127.0.0.1:" + std::to_string(dnsdist->port()));
    ASSERT_TRUE(server) << server.error().text();

    const std::size_t connections = connectionsOfARun(server->address(), [&] { return server->connections(); });
    EXPECT_GE(connections, 1u);
    EXPECT_LE(connections, session::ConnectionBudget::bound);
}

}  // namespace
}  // namespace ovelund
