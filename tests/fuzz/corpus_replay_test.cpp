#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "checks/fuzz_checks.h"

namespace ovelund::fuzz {

// Test names and failures show a target by its name.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

namespace {

const std::filesystem::path corpusRoot{OVELUND_FUZZ_CORPUS_DIR};

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public testing::TestWithParam<FuzzTarget> {};

// Every saved input of a target passes the check its fuzzer runs, so a fault
// that a fuzzer once found and that was fixed stays fixed.
TEST_P(CorpusReplay, EveryInputPassesTheCheck)
{
    const FuzzTarget& target = GetParam();
    const auto folder = corpusRoot / target.name;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto bytes = fileBytes(entry.path());
        const auto checked = target.check(bytes);
        EXPECT_TRUE(checked) << entry.path() << ": " << (checked ? "" : checked.error().text());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no inputs in " << folder;
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, CorpusReplay, testing::ValuesIn(fuzzTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& param) { return std::string(param.param.name); });

// A corpus folder that names no target would never be replayed.
TEST(CorpusReplayFolders, EachNamesATarget)
{
    std::set<std::string> names;
    for (const auto& target : fuzzTargets) names.emplace(target.name);
    for (const auto& entry : std::filesystem::directory_iterator(corpusRoot)) {
        EXPECT_TRUE(names.contains(entry.path().filename().string())) << entry.path();
    }
}

}  // namespace
}  // namespace ovelund::fuzz
