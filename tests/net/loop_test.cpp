#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "net/loop.h"

namespace ovelund::net {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    UniqueFd a;
    UniqueFd b;
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

TEST(Loop, RunsTimersInOrderOfTimeAndSkipsCancelledOnes)
{
    Loop loop;
    std::vector<std::string> ran;
    const auto now = loop.now();
    loop.at(now + 30ms, [&] { ran.push_back("30"); });
    auto cancelled = loop.at(now + 10ms, [&] { ran.push_back("cancelled"); });
    loop.at(now + 20ms, [&] {
        ran.push_back("20");
        // A timer started from a timer, already due.
        loop.at(loop.now(), [&] { ran.push_back("from 20"); });
    });
    loop.cancel(cancelled);
    loop.cancel(cancelled);  // twice does nothing
    loop.defer([&] { ran.push_back("deferred"); });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(ran, (std::vector<std::string>{"deferred", "20", "from 20", "30"}));
}

TEST(Loop, CallsAWatchWhenItsDescriptorIsReadyUntilUnwatched)
{
    Loop loop;
    SocketPair pair;
    int reads = 0;
    loop.watch(socketHandle(pair.a.get()), Ready::read, [&](Ready ready) {
        EXPECT_TRUE(has(ready, Ready::read));
        char byte = 0;
        while (::read(pair.a.get(), &byte, 1) == 1) ++reads;
        if (reads == 2) loop.unwatch(socketHandle(pair.a.get()));
    });
    loop.at(loop.now() + 5ms, [&] { ASSERT_EQ(::write(pair.b.get(), "x", 1), 1); });
    loop.at(loop.now() + 20ms, [&] { ASSERT_EQ(::write(pair.b.get(), "y", 1), 1); });
    ASSERT_TRUE(loop.run());  // ends once nothing is watched or timed
    EXPECT_EQ(reads, 2);
}

TEST(Loop, AWatchReplacedOrRemovedByAnEarlierCallbackIsNotCalledForTheOldReadiness)
{
    Loop loop;
    SocketPair first;
    SocketPair second;
    ASSERT_EQ(::write(first.b.get(), "x", 1), 1);
    ASSERT_EQ(::write(second.b.get(), "x", 1), 1);
    int calls = 0;
    // Whichever runs first unwatches the other: only one is called.
    loop.watch(socketHandle(first.a.get()), Ready::read, [&](Ready) {
        ++calls;
        loop.unwatch(socketHandle(first.a.get()));
        loop.unwatch(socketHandle(second.a.get()));
    });
    loop.watch(socketHandle(second.a.get()), Ready::read, [&](Ready) {
        ++calls;
        loop.unwatch(socketHandle(first.a.get()));
        loop.unwatch(socketHandle(second.a.get()));
    });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(calls, 1);
}

TEST(Loop, StopEndsTheRunWithWatchesLeft)
{
    Loop loop;
    SocketPair pair;
    loop.watch(socketHandle(pair.a.get()), Ready::read, [](Ready) {});
    loop.at(loop.now() + 5ms, [&] { loop.stop(); });
    ASSERT_TRUE(loop.run());
    loop.unwatch(socketHandle(pair.a.get()));
}

}  // namespace
}  // namespace ovelund::net
