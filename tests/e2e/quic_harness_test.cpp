// The QUIC test server checked without the tool: the small DoQ and HTTP/3
// clients of its own program ask it for names of the dnsdist test server,
// which it forwards to, and see its faults; its record tells what it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "dns/message.h"
#include "dns/name.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/hex_text.h"
#include "support/quic_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::QuicBehaviour;
using testing::QuicMode;
using testing::QuicTestServer;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body: inside a helper it would leave the helper and let the test run on.
#define SKIP_WITHOUT_SERVERS()                                                                                  \
    if (auto reason = QuicTestServer::unavailable()) GTEST_SKIP() << *reason;                                  \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

struct ClientRun {
    // Tells whether the client could do its work, not whether its queries went well: a reset or
    // closed stream gives an "error ..." line and exit status 0, while a failed handshake gives 1.
    int exitStatus = -1;
    std::vector<std::string> lines;  // one for each query
    std::string standardError;
};

// The program's client for the mode against the server at `target`
// (HOST:PORT for DoQ, an https:// URL for HTTP/3), trusting the test CA.
ClientRun runClient(QuicMode mode, const std::string& target, const std::vector<std::string>& options = {})
{
    // The client takes its target under a flag that depends on the mode, so mode and target must
    // agree: HOST:PORT goes with client-doq, the URL with client-h3.
    std::vector<std::string> arguments{"-mode", mode == QuicMode::doq ? "client-doq" : "client-h3",
                                       mode == QuicMode::doq ? "-server" : "-url", target,
                                       "-ca", testing::certificates().caFile.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Declared before the client, so that it is destroyed after it: the folder outlasts the
    // process object that was given its path.
    testing::TempDir directory;
    testing::ChildProcess client(testing::quicTestServerProgram(), arguments, directory.path());
    // Longer than the longest -timeout a test here passes (10s), so a client that waits out its
    // own limit can still report it.
    auto outcome = client.wait(20s);
    ClientRun run{outcome.exitStatus, {}, outcome.standardError};
    std::istringstream lines(outcome.standardOutput);
    // A line feed at the end of the output adds no empty line, and no output at all gives an empty
    // vector. Tests therefore check the number of lines before they index them.
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

std::string clientTarget(QuicMode mode, const QuicTestServer& server, bool ipv6 = false)
{
    // The brackets keep the colons of the IPv6 address apart from the one before the port.
    const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    const std::string port = std::to_string(server.port());
    return mode == QuicMode::doq ? host + ":" + port : "https://" + host + ":" + port + "/dns-query";
}

Result<QuicTestServer> startServer(QuicMode mode, const testing::DnsdistServer& upstream,
                                   const QuicBehaviour& behaviour = {})
{
    // The server gets its upstream as an address in text, not as an object, so the caller has to
    // keep `upstream` running for as long as queries are to be answered.
    return QuicTestServer::start(mode, testing::certificates().localhost,
                                 "127.0.0.1:" + std::to_string(upstream.port()), behaviour);
}

// What the 2-byte length in front of a DoQ message counts.
std::size_t announcedLength(const std::vector<std::uint8_t>& received)
{
    // The high byte comes first: 0x01 0x2c is 1 * 256 + 44 = 300. Nothing is checked here, so
    // callers must make sure that there are at least two bytes.
    return std::size_t{received[0]} << 8 | received[1];
}

// The message after "received " (DoQ, without its 2-byte length, which must
// count the rest) or after "status 200 " (HTTP/3).
Result<dns::Message> replyOf(const std::string& line)
{
    const bool doq = line.starts_with("received ");
    if (!doq && !line.starts_with("status 200 ")) return fail("no reply: " + line);
    // 9 and 11 are the lengths of "received " and "status 200 ", so what is left of the line is
    // the hexadecimal text alone.
    auto bytes = testing::bytesOfHex(line.substr(doq ? 9 : 11));
    if (!bytes) return fail("not hexadecimal: " + line);
    if (doq) {
        // The size is tested first because both things after it depend on it: the prefix is read
        // from bytes 0 and 1, and size() - 2 is unsigned and would wrap to a huge number for a
        // shorter reply.
        if (bytes->size() < 2 || announcedLength(*bytes) != bytes->size() - 2)
            return fail("length prefix does not match: " + line);
        bytes->erase(bytes->begin(), bytes->begin() + 2);
    }
    return dns::parseMessage(*bytes);
}

// The A record of v4.ovelund.test, as dnsdist_rules.h has it.
void expectAnswerOfV4(const std::string& line)
{
    auto reply = replyOf(line);
    // An ASSERT in a void helper ends the helper, not the test that called it; the test is still
    // marked as failed, but goes on to its next line.
    ASSERT_TRUE(reply) << reply.error().text();
    // DoQ wants the identifier to be zero, since the stream already ties an answer to its query.
    // The same is expected of the HTTP/3 replies that come through here.
    EXPECT_EQ(reply->header.identifier, 0);
    ASSERT_EQ(reply->answers.size(), 1u);
    char address[INET_ADDRSTRLEN] = {};
    // inet_ntop reads four bytes for AF_INET whatever the size of the data, so a shorter record
    // has to stop the helper before the call.
    ASSERT_EQ(reply->answers[0].data.size(), 4u);
    ::inet_ntop(AF_INET, reply->answers[0].data.data(), address, sizeof address);
    EXPECT_STREQ(address, "192.0.2.1");
}

void expectQueryForV4(const testing::QuicRequest& request)
{
    // The recorded query is parsed from its first byte in both modes: for DoQ too, the record is
    // expected to hold the message without its length prefix.
    auto query = dns::parseMessage(request.query);
    ASSERT_TRUE(query) << query.error().text();
    EXPECT_EQ(query->header.identifier, 0);
    ASSERT_EQ(query->questions.size(), 1u);
    EXPECT_EQ(query->questions[0].name, dns::encodeName("v4.ovelund.test.").value());
}

// The server learns of a client's close a moment after the client has gone.
std::vector<testing::QuicConnectionRecord> recordsOnceClosed(const QuicTestServer& server, std::size_t count)
{
    // On a timeout the last records are returned as they are, not an error. Callers must therefore
    // check the count and each `close` themselves before they use them.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto records = server.connectionRecords();
        // This is true for an empty list too, so it can't stand alone: the comparison with `count`
        // below keeps the loop from ending before the first connection is recorded.
        const bool closed =
            std::all_of(records.begin(), records.end(), [](const auto& record) { return record.close.has_value(); });
        if ((records.size() == count && closed) || std::chrono::steady_clock::now() > deadline) return records;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(QuicHarness, DoqServerAnswersEachStreamAndRecordsConnectionsAndQueries)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    QuicBehaviour behaviour;
    // The second client connects to [::1] on the same port number as the first one uses on
    // 127.0.0.1.
    behaviour.ipv6 = true;
    auto server = startServer(QuicMode::doq, *upstream, behaviour);
    ASSERT_TRUE(server) << server.error().text();
    EXPECT_EQ(server->address(), "quic://127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(server->address("/ignored", true), "quic://[::1]:" + std::to_string(server->port()));

    // The clients run one after the other, which fixes the numbers expected below: this one, with
    // two queries, is connection 1, and the IPv6 one is connection 2.
    auto overIpv4 = runClient(QuicMode::doq, clientTarget(QuicMode::doq, *server), {"-queries", "2"});
    ASSERT_EQ(overIpv4.exitStatus, 0) << overIpv4.standardError;
    auto overIpv6 = runClient(QuicMode::doq, clientTarget(QuicMode::doq, *server, true));
    ASSERT_EQ(overIpv6.exitStatus, 0) << overIpv6.standardError;
    ASSERT_EQ(overIpv4.lines.size(), 2u);
    ASSERT_EQ(overIpv6.lines.size(), 1u);
    for (const auto& line : {overIpv4.lines[0], overIpv4.lines[1], overIpv6.lines[0]}) expectAnswerOfV4(line);

    EXPECT_EQ(server->connections(), 2u);
    EXPECT_EQ(server->handshakes(), 2u);
    // Waits for the closes, since the loop below reads the close of each connection; right after
    // the clients have ended, a record may not have one yet.
    const auto connections = recordsOnceClosed(*server, 2);
    ASSERT_EQ(connections.size(), 2u);
    for (const auto& connection : connections) {
        EXPECT_TRUE(connection.established);
        EXPECT_EQ(connection.alpn, "doq");
        ASSERT_TRUE(connection.close);
        EXPECT_TRUE(connection.close->byClient);
        EXPECT_EQ(connection.close->kind, "application");
        EXPECT_EQ(connection.close->code, testing::doqNoError);
    }

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The two lowest bits of a QUIC stream number tell who opened it and whether it goes both
    // ways; both are 0 for a client's query stream, so the numbers go up in fours. The second
    // query of connection 1 is on stream 4, and connection 2 starts at 0 again.
    const std::pair<std::size_t, std::uint64_t> expected[] = {{1, 0}, {1, 4}, {2, 0}};  // client streams 0, 4, ...
    for (std::size_t n = 0; n < requests.size(); ++n) {
        SCOPED_TRACE("query " + std::to_string(n));
        EXPECT_EQ(requests[n].connection, expected[n].first);
        EXPECT_EQ(requests[n].stream, expected[n].second);
        // DoQ carries no HTTP, so the fields that the HTTP/3 test checks have to stay empty.
        EXPECT_TRUE(requests[n].method.empty());
        EXPECT_TRUE(requests[n].headers.empty());
        expectQueryForV4(requests[n]);
    }
}

TEST(QuicHarness, H3ServerAnswersGetRequestsAndRecordsTheirHeaders)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    auto server = startServer(QuicMode::h3, *upstream);
    ASSERT_TRUE(server) << server.error().text();
    const std::string port = std::to_string(server->port());
    // Without a path the address ends in "/dns-query", the same path clientTarget puts in its URL;
    // a given path takes its place. In DoQ mode the path is ignored.
    EXPECT_EQ(server->address(), "h3://127.0.0.1:" + port + "/dns-query");
    EXPECT_EQ(server->address("/q", true), "h3://[::1]:" + port + "/q");

    auto run = runClient(QuicMode::h3, clientTarget(QuicMode::h3, *server), {"-queries", "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    ASSERT_EQ(run.lines.size(), 2u);
    for (const auto& line : run.lines) expectAnswerOfV4(line);

    const auto connections = recordsOnceClosed(*server, 1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].alpn, "h3");
    ASSERT_TRUE(connections[0].close);
    EXPECT_EQ(connections[0].close->code, testing::h3NoError);

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.connection, 1u);
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.target.starts_with("/dns-query?dns=")) << request.target;
        ASSERT_FALSE(request.headers.empty());
        // The record keeps pseudo-headers next to the ordinary ones as "name: value", with
        // :authority in first place. It holds the host and port of the URL the client was given.
        EXPECT_EQ(request.headers[0], ":authority: 127.0.0.1:" + port);
        EXPECT_NE(std::find(request.headers.begin(), request.headers.end(), "accept: application/dns-message"),
                  request.headers.end());
        expectQueryForV4(request);
    }
    // HTTP/3's own control streams go one way and take other numbers, so the second request is on
    // stream 4, as the second DoQ query is.
    EXPECT_EQ(requests[1].stream, 4u);
}

TEST(QuicHarness, DoqFramingFaultsReachTheClient)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    // The received bytes of one query against a server with the fault.
    const auto receivedWith = [&upstream](QuicBehaviour::Fault fault) -> Result<std::vector<std::uint8_t>> {
        // Each call has a server of its own, which ends when the lambda returns; the bytes are
        // returned by value and outlast it.
        auto server = startServer(QuicMode::doq, *upstream, {.fault = fault});
        if (!server) return std::unexpected(server.error());
        auto run = runClient(QuicMode::doq, clientTarget(QuicMode::doq, *server));
        // The line is taken apart here and not by replyOf, which refuses a prefix that doesn't
        // match: that is the very thing shortReply has to show.
        if (run.lines.size() != 1 || !run.lines[0].starts_with("received "))
            return fail("no reply: " + run.standardError);
        auto bytes = testing::bytesOfHex(run.lines[0].substr(9));
        if (!bytes || bytes->size() < 2) return fail("no length prefix: " + run.lines[0]);
        return *bytes;
    };

    auto wrongId = receivedWith(QuicBehaviour::Fault::wrongId);
    ASSERT_TRUE(wrongId) << wrongId.error().text();
    // Skips the length prefix. receivedWith has made sure of two bytes, so the subspan is valid
    // even if nothing follows, and parseHeader is left to refuse that.
    auto header = dns::parseHeader(std::span(*wrongId).subspan(2));
    ASSERT_TRUE(header) << header.error().text();
    EXPECT_EQ(header->identifier, 0x1234);

    auto cut = receivedWith(QuicBehaviour::Fault::shortReply);
    ASSERT_TRUE(cut) << cut.error().text();
    // The prefix still counts the whole message while fewer bytes follow it, for example 50
    // announced and 30 received. Equal numbers would mean that nothing was cut.
    EXPECT_GT(announcedLength(*cut), cut->size() - 2);
}

TEST(QuicHarness, FaultsChangeWhatAClientSees)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();

    using Fault = QuicBehaviour::Fault;
    struct Case {
        std::string name;
        QuicMode mode;
        QuicBehaviour behaviour;
        std::vector<std::string> clientOptions;
        std::vector<std::string> lines;  // a regular expression for each line the client writes
        // Counts the queries that reached the server, answered or not. With closeAfter = 1 the
        // second query sets off the close and is recorded, which gives 2; with maxStreams = 1 the
        // client can't open the second stream, which gives 1.
        std::size_t queriesRecorded;
        // Comes last and has a default, so that rows without a suffix can leave it out.
        std::string urlSuffix = {};
    };
    const std::string answered = "received [0-9a-f]+";
    const std::string answeredOverH3 = "status 200 [0-9a-f]+";
    // Reset codes show up in decimal and close codes in hexadecimal in the client's lines: "error
    // code 267" is 0x10b, while "0x100" is 256. A new row has to follow the form of its kind.
    const Case cases[] = {
        {"doq silent", QuicMode::doq, {.fault = Fault::silent}, {"-timeout", "500ms"}, {"error no answer in time"}, 1},
        {"doq reset", QuicMode::doq, {.fault = Fault::reset}, {}, {"error stream 0 canceled with error code 3"}, 1},
        {"doq reset, code given", QuicMode::doq, {.fault = Fault::reset, .resetCode = 5}, {},
         {"error stream 0 canceled with error code 5"}, 1},
        {"doq close after 1", QuicMode::doq, {.closeAfter = 1}, {"-queries", "2"},
         {answered, "error Application error 0x0"}, 2},
        {"doq close after 0, code given", QuicMode::doq, {.closeAfter = 0, .closeCode = testing::doqProtocolError},
         {}, {"error Application error 0x2"}, 1},
        {"doq one stream at a time", QuicMode::doq, {.maxStreams = 1}, {"-queries", "2", "-parallel"},
         {answered, "error too many open streams"}, 1},
        {"h3 silent", QuicMode::h3, {.fault = Fault::silent}, {"-timeout", "500ms"}, {"error no answer in time"}, 1},
        {"h3 reset", QuicMode::h3, {.fault = Fault::reset}, {}, {"error .*stream 0 canceled with error code 267"}, 1},
        {"h3 status 503", QuicMode::h3, {.status = 503}, {}, {"status 503 "}, 1},
        {"h3 wrong identifier", QuicMode::h3, {.fault = Fault::wrongId}, {}, {"status 200 1234[0-9a-f]+"}, 1},
        {"h3 close after 1", QuicMode::h3, {.closeAfter = 1}, {"-queries", "2"},
         {answeredOverH3, "error .*Application error 0x100"}, 2},
        // A second "dns" key leaves the query unreadable.
        {"h3 unreadable query", QuicMode::h3, {}, {}, {"status 400 [0-9a-f]*"}, 1, "?dns=AAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that its fault and its count of requests don't carry over
        // into the next one.
        auto server = startServer(c.mode, *upstream, c.behaviour);
        ASSERT_TRUE(server) << server.error().text();
        auto run = runClient(c.mode, clientTarget(c.mode, *server) + c.urlSuffix, c.clientOptions);
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        // Must be an ASSERT, as the loop below indexes run.lines by the size of c.lines. A failure
        // ends the test, and the cases after this one don't run.
        ASSERT_EQ(run.lines.size(), c.lines.size()) << run.standardError;
        for (std::size_t n = 0; n < c.lines.size(); ++n)
            EXPECT_TRUE(std::regex_match(run.lines[n], std::regex(c.lines[n]))) << run.lines[n];
        EXPECT_EQ(server->requests().size(), c.queriesRecorded);
    }
}

TEST(QuicHarness, ClosingAfterSomeQueriesAnswersThoseTakenBeforeAtOnce)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    auto server = startServer(QuicMode::doq, *upstream, {.closeAfter = 2});
    ASSERT_TRUE(server) << server.error().text();
    // Every query in flight when the third one comes: which one it is, is
    // up to the order they arrive in.
    auto run = runClient(QuicMode::doq, clientTarget(QuicMode::doq, *server), {"-queries", "3", "-parallel"});
    ASSERT_EQ(run.lines.size(), 3u) << run.standardError;
    const auto answered = [](const std::string& line) { return line.starts_with("received "); };
    // Counts lines instead of comparing them by position, because any of the three parallel
    // queries may be the one that arrives last and meets the close.
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), answered), 2);
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "error Application error 0x0"), 1);
    EXPECT_EQ(server->requests().size(), 3u);
}

TEST(QuicHarness, AServerOfferingAnotherAlpnFailsTheHandshake)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    for (QuicMode mode : {QuicMode::doq, QuicMode::h3}) {
        SCOPED_TRACE(mode == QuicMode::doq ? "doq" : "h3");
        // The name matches neither "doq" nor "h3", so client and server have no protocol in common
        // in either mode.
        auto server = startServer(mode, *upstream, {.alpn = "other"});
        ASSERT_TRUE(server) << server.error().text();
        auto run = runClient(mode, clientTarget(mode, *server));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.standardError.find("no application protocol"), std::string::npos) << run.standardError;
        // A handshake counts from its start, a connection once it is established; this is where
        // the two numbers differ.
        EXPECT_EQ(server->handshakes(), 1u);
        EXPECT_EQ(server->connections(), 0u);
        const auto connections = recordsOnceClosed(*server, 1);
        ASSERT_EQ(connections.size(), 1u);
        ASSERT_TRUE(connections[0].close);
        EXPECT_EQ(connections[0].close->kind, "transport");
        // QUIC reports a TLS alert as 0x100 plus the alert's number: 0x100 + 120 = 0x178.
        EXPECT_EQ(connections[0].close->code, 0x178u);  // CRYPTO_ERROR of the no_application_protocol alert
    }
}

TEST(QuicHarness, StoppingTheServerClosesItsConnectionsWithNoError)
{
    SKIP_WITHOUT_SERVERS();
    auto upstream = testing::DnsdistServer::start();
    ASSERT_TRUE(upstream) << upstream.error().text();
    // The silent fault leaves the query unanswered, so the client is still waiting when the server
    // stops; an answer would end the client first.
    auto server = startServer(QuicMode::doq, *upstream, {.fault = QuicBehaviour::Fault::silent});
    ASSERT_TRUE(server) << server.error().text();
    const std::string target = clientTarget(QuicMode::doq, *server);
    // Stopped while the client waits for its answer.
    std::thread stopper([&server] {
        // Stopping before the query is recorded could hit the handshake instead of a waiting
        // client. The deadline lets the thread end even if no query comes, so that the join below
        // returns.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server->requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        server->stop();
    });
    auto run = runClient(QuicMode::doq, target, {"-timeout", "10s"});
    // Joined before the first ASSERT after the start: an ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program. The thread also uses
    // `server` by reference, so it must be done before that goes away.
    stopper.join();
    ASSERT_EQ(run.lines.size(), 1u) << run.standardError;
    // The text after the code is the reason sent with the close. The closes after a number of
    // queries, with the same code 0x0, show none.
    EXPECT_EQ(run.lines[0], "error Application error 0x0: server stopping");
}

}  // namespace
}  // namespace ovelund
