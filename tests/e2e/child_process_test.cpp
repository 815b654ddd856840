// The environment a test hands to a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ovelund::testing {
namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

TEST(ChildProcess, GetsTheTestsEnvironmentWithTheChangesMade)
{
    ASSERT_NE(std::getenv("PATH"), nullptr);
    auto env = findOnPath("env");
    ASSERT_TRUE(env);
    TempDir dir;

    const auto unchanged = lines(ChildProcess(*env, {}, dir.path()).wait().standardOutput);
    ChildProcess child(*env, {}, dir.path(),
                       {{"OVELUND_SET", "a=b c"}, {"PATH", std::nullopt}, {"OVELUND_ABSENT", std::nullopt}});
    const auto outcome = child.wait();

    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    auto expected = unchanged;
    std::erase_if(expected, [](const std::string& variable) { return variable.starts_with("PATH="); });
    expected.push_back("OVELUND_SET=a=b c");
    auto changed = lines(outcome.standardOutput);
    std::ranges::sort(expected);
    std::ranges::sort(changed);
    EXPECT_EQ(changed, expected);
}

}  // namespace
}  // namespace ovelund::testing
