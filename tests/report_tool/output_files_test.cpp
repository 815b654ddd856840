#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/input_file.h"
#include "report_tool/output_files.h"

namespace ovelund {
namespace {

// A fresh directory of the test's own, with none of the support code's
// POSIX pieces, so that the test runs on Windows too.
struct ScratchDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("ovelund-output-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    ScratchDir() { std::filesystem::create_directory(path); }
    ~ScratchDir() { std::filesystem::remove_all(path); }

    // The UTF-8 name the program carries for a file in it.
    std::string name(const std::u8string& file) const
    {
        const std::u8string text = (path / file).u8string();
        return std::string(text.begin(), text.end());
    }
};

std::string readBack(const std::string& name)
{
    auto file = InputFile::open(name);
    EXPECT_TRUE(file) << (file ? "" : file.error().text());
    if (!file) return {};
    std::string content;
    std::array<char, 256> buffer;
    while (auto got = file->read(buffer)) {
        if (*got == 0) break;
        content.append(buffer.data(), *got);
    }
    return content;
}

TEST(OutputFiles, ANewFileTakesAnyNameKeepsItsBytesAndIsNeverReplaced)
{
    const ScratchDir dir;
    // Line feeds alone, a carriage return inside a field, and a name no
    // ANSI code page holds all of.
    const std::string rows = "host,status\nexample.com,OK\nweird\r,x\n";
    for (const std::u8string file : {u8"plain.csv", u8"r\u00e9sultats \u65e5\u672c.csv"}) {
        const std::string name = dir.name(file);
        SCOPED_TRACE(name);
        auto created = createNewFile(name);
        ASSERT_TRUE(created) << created.error().text();
        ASSERT_TRUE(created->write(rows));
        ASSERT_TRUE(created->close());
        EXPECT_EQ(readBack(name), rows);

        auto again = createNewFile(name);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text(), "create " + name + ": file exists");
        EXPECT_EQ(readBack(name), rows);
    }
}

TEST(OutputFiles, AFileInAMissingFolderIsNotCreated)
{
    const ScratchDir dir;
    const std::string name = dir.name(u8"missing/out.csv");
    auto created = createNewFile(name);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), "create " + name + ": no such file or directory");
}

}  // namespace
}  // namespace ovelund
