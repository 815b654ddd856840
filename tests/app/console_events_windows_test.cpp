#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/console_events_windows.h"
#include "app/interrupt_handling.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;

// The handler is called here as the system calls it, on a thread of its
// own: a console under wine delivers no close event to a test.
TEST(ConsoleEvents, InterruptKeysCancelAndLetTheProgramGoOn)
{
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
        SCOPED_TRACE(event);
        CancellationSignal cancellation;
        auto handling = armInterruptHandling(cancellation);
        ASSERT_TRUE(handling);
        auto handled = std::async(std::launch::async, [event] { return handleConsoleEvent(event); });
        ASSERT_EQ(handled.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(handled.get(), TRUE);
        EXPECT_TRUE(cancellation.isSet());
        // A second one is taken in as well.
        EXPECT_EQ(handleConsoleEvent(event), TRUE);
        (*handling)->release();
    }
}

TEST(ConsoleEvents, AnEndingSessionCancelsAndHoldsTheProcessUntilReleased)
{
    for (const DWORD event : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(event);
        CancellationSignal cancellation;
        auto handling = armInterruptHandling(cancellation);
        ASSERT_TRUE(handling);
        auto handled = std::async(std::launch::async, [event] { return handleConsoleEvent(event); });
        // Held: Windows would end the process as soon as it returned.
        EXPECT_EQ(handled.wait_for(200ms), std::future_status::timeout);
        EXPECT_TRUE(cancellation.isSet());
        (*handling)->release();
        ASSERT_EQ(handled.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(handled.get(), TRUE);
    }
}

TEST(ConsoleEvents, AnUnknownEventIsLeftToTheNextHandler)
{
    CancellationSignal cancellation;
    auto handling = armInterruptHandling(cancellation);
    ASSERT_TRUE(handling);
    EXPECT_EQ(handleConsoleEvent(42), FALSE);
    (*handling)->release();
}

}  // namespace
}  // namespace ovelund
