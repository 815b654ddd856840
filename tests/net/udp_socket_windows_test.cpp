#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/loop.h"
#include "net/ready_set.h"
#include "net/socket.h"
#include "net/socket_error_windows.h"
#include "net/winsock_windows.h"

namespace ovelund::net {
namespace {

using namespace std::chrono_literals;

// A UDP socket bound to a port of its own on the IPv4 loopback, in plain
// Winsock, for the client sockets under test to talk to.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        startWinsock();
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() { close(); }

    void close()
    {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    Endpoint endpoint() const
    {
        return Endpoint{*parseIpAddress("127.0.0.1"), port_};
    }

    // Waits for a datagram and keeps its source to answer to.
    std::string receive()
    {
        std::array<char, 2048> buffer{};
        int length = sizeof client_;
        const int got = ::recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), 0,
                                   reinterpret_cast<sockaddr*>(&client_), &length);
        return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
    }

    void answer(const std::string& datagram)
    {
        ::sendto(socket_, datagram.data(), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    sockaddr_in client_{};
};

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Waits, in the loop the sockets are used from, until the socket is readable.
bool becomesReadable(const Socket& socket, std::chrono::milliseconds within = 2s)
{
    Loop loop;
    bool readable = false;
    loop.watch(socket.descriptor(), Ready::read, [&](Ready) {
        readable = true;
        loop.stop();
    });
    loop.at(loop.now() + within, [&] { loop.stop(); });
    EXPECT_TRUE(loop.run());
    loop.unwatch(socket.descriptor());
    return readable;
}

Socket connectedTo(const LoopbackPeer& peer)
{
    // A failure throws, which fails the test.
    return Socket::startConnect(peer.endpoint(), SocketType::datagram).value();
}

TEST(UdpSocketOnWindows, ADatagramLongerThanTheBufferIsCutToItAsOnLinux)
{
    const std::string longer(600, 'L');
    LoopbackPeer peer;
    // Both ways of reading: one datagram, and several at once.
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "one");
        Socket socket = connectedTo(peer);
        ASSERT_TRUE(socket.tryWrite(bytesOf("query")));
        ASSERT_EQ(peer.receive(), "query");
        peer.answer(longer);
        peer.answer("end");
        ASSERT_TRUE(becomesReadable(socket));
        std::array<std::uint8_t, 200> buffer{};
        if (batch) {
            std::array<std::size_t, 2> lengths{};
            std::size_t got = 0;
            // The second datagram may arrive a moment after the first.
            for (int tries = 0; tries < 100 && got < 2; ++tries) {
                auto read = socket.tryReceiveDatagrams(std::span(buffer).subspan(got * 100, 100 * (2 - got)),
                                                       std::span(lengths).subspan(got));
                ASSERT_TRUE(read) << read.error().text();
                got += *read;
                if (got < 2) becomesReadable(socket, 20ms);
            }
            ASSERT_EQ(got, 2u);
            EXPECT_EQ(lengths[0], 100u);
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), std::string(100, 'L'));
            EXPECT_EQ(lengths[1], 3u);
            EXPECT_EQ(std::string(buffer.begin() + 100, buffer.begin() + 103), "end");
        } else {
            auto cut = socket.tryReceiveDatagram(std::span(buffer).first(100));
            ASSERT_TRUE(cut) << cut.error().text();
            ASSERT_TRUE(*cut);
            EXPECT_EQ(**cut, 100u);
            ASSERT_TRUE(becomesReadable(socket));
            auto next = socket.tryReceiveDatagram(buffer);
            ASSERT_TRUE(next) << next.error().text();
            ASSERT_TRUE(*next);
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(**next)), "end");
        }
    }
}

TEST(UdpSocketOnWindows, AClosedPortIsRefusedOnThatSocketAlone)
{
    LoopbackPeer live;
    LoopbackPeer gone;
    Socket refused = connectedTo(gone);
    gone.close();
    Socket other = connectedTo(live);

    ASSERT_TRUE(refused.tryWrite(bytesOf("query")));
    if (!becomesReadable(refused)) {
        GTEST_SKIP() << "no ICMP port unreachable came back to the socket (wine delivers none)";
    }
    std::array<std::uint8_t, 512> buffer{};
    auto read = refused.tryReceiveDatagram(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "connection refused");

    // The other socket goes on as before.
    ASSERT_TRUE(other.tryWrite(bytesOf("query")));
    ASSERT_EQ(live.receive(), "query");
    live.answer("reply");
    ASSERT_TRUE(becomesReadable(other));
    auto reply = other.tryReceiveDatagram(buffer);
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_TRUE(*reply);
    EXPECT_EQ(**reply, 5u);
}

// Wine delivers no ICMP error to a socket (above): the mapping itself, on
// sockets of both types.
TEST(UdpSocketOnWindows, AResetSaysRefusedOnADatagramSocketOnly)
{
    struct Case {
        int type;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {SOCK_DGRAM, WSAECONNRESET, "connection refused"},
        {SOCK_STREAM, WSAECONNRESET, "connection reset by peer"},
        {SOCK_DGRAM, WSAECONNREFUSED, "connection refused"},
        {SOCK_DGRAM, WSAENETUNREACH, "network is unreachable"},
    };
    startWinsock();
    for (const Case& one : cases) {
        SCOPED_TRACE(one.reason);
        const SOCKET socket = ::socket(AF_INET, one.type, 0);
        ASSERT_NE(socket, INVALID_SOCKET);
        EXPECT_EQ(socketCallReason(socket, one.code), one.reason);
        ::closesocket(socket);
    }
}

// Nothing on Windows nests a wait: the set's sockets are watched in the
// loop itself, and the set's callback must still come once a round, for
// the readable ones alone, and stop when it is unwatched.
TEST(ReadySetOnWindows, TellsTheReadableSocketsOnceARoundUntilUnwatched)
{
    Loop loop;
    auto set = ReadySet::make(loop);
    ASSERT_TRUE(set);
    std::vector<LoopbackPeer> peers(3);
    std::vector<Socket> sockets;
    for (std::uint32_t tag = 0; tag < 3; ++tag) {
        sockets.push_back(connectedTo(peers[tag]));
        ASSERT_TRUE(set->add(sockets[tag].descriptor(), tag + 10));
        ASSERT_TRUE(sockets[tag].tryWrite(bytesOf("query")));
        ASSERT_EQ(peers[tag].receive(), "query");
    }
    peers[0].answer("a");
    peers[2].answer("c");
    ASSERT_TRUE(becomesReadable(sockets[0]));
    ASSERT_TRUE(becomesReadable(sockets[2]));

    std::vector<std::uint32_t> told;
    int calls = 0;
    set->watch([&] {
        ++calls;
        std::array<std::uint32_t, 8> tags{};
        auto ready = set->ready(tags);
        ASSERT_TRUE(ready);
        told.insert(told.end(), tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(*ready));
        // Read, so that they are no longer readable; then no more calls.
        std::array<std::uint8_t, 16> buffer{};
        for (std::size_t index = 0; index < *ready; ++index) {
            static_cast<void>(sockets[tags[index] - 10].tryReceiveDatagram(buffer));
        }
    });
    loop.at(loop.now() + 200ms, [&] { set->unwatch(); });
    ASSERT_TRUE(loop.run());
    std::ranges::sort(told);
    EXPECT_EQ(told, (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(calls, 1);

    // Unwatched: a socket that becomes readable calls nothing, and the loop
    // has nothing left to wait for.
    peers[1].answer("b");
    ASSERT_TRUE(becomesReadable(sockets[1]));
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(calls, 1);

    // Watched again, without the removed socket.
    set->remove(sockets[1].descriptor());
    peers[0].answer("a");
    ASSERT_TRUE(becomesReadable(sockets[0]));
    set->watch([&] {
        ++calls;
        std::array<std::uint32_t, 8> tags{};
        auto ready = set->ready(tags);
        ASSERT_TRUE(ready);
        told.assign(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(*ready));
        set->unwatch();
    });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(told, (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace ovelund::net
