#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/interrupt_handling.h"

namespace ovelund {
namespace {

bool becomesSet(const CancellationSignal& signal)
{
    for (int i = 0; i < 500 && !signal.isSet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return signal.isSet();
}

TEST(InterruptHandling, EveryWatchedSignalCancelsAndLaterOnesAreTakenIn)
{
    for (int first : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(first);
        CancellationSignal cancellation;
        auto handling = armInterruptHandling(cancellation);
        ASSERT_TRUE(handling);
        EXPECT_FALSE(cancellation.isSet());
        std::raise(first);
        EXPECT_TRUE(becomesSet(cancellation));
        // Still alive after more of them: they are ignored while cancelled.
        for (int later : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) std::raise(later);
        (*handling)->release();
    }
}

TEST(InterruptHandling, ReleaseSetsTheSignalAndRestoresTheDefault)
{
    CancellationSignal cancellation;
    auto handling = armInterruptHandling(cancellation);
    ASSERT_TRUE(handling);
    (*handling)->release();
    EXPECT_TRUE(cancellation.isSet());
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace ovelund
