#include <gtest/gtest.h>

#include <string>

#include "base/log.h"

namespace ovelund {
namespace {

TEST(Log, EveryMessageIsOneWholeLine)
{
    ::testing::internal::CaptureStderr();
    logLine("");
    logLine("one");
    logLine("two\n");
    logLine("three\n\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\none\ntwo\nthree\n\n");
}

}  // namespace
}  // namespace ovelund
