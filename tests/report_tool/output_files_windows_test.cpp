#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "report_tool/output_files.h"

namespace ovelund {
namespace {

// Standard output in the C runtime's default text mode would write each line
// feed as CR LF, and a CR would become part of the last field of a row.
TEST(OutputFilesOnWindows, StandardOutputTakesTheRowsAsTheyAre)
{
    const auto path = std::filesystem::temp_directory_path() /
        ("ovelund-stdout-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::fflush(stdout);
    const int saved = ::_dup(1);
    ASSERT_GE(saved, 0);
    const int file = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::_dup2(file, 1), 0);
    ::_close(file);

    const std::string rows = "host,status\nexample.com,OK\n";
    auto output = openStandardOutput();
    const bool written = output && output->write(rows) && output->close();
    ::_dup2(saved, 1);
    ::_close(saved);

    ASSERT_TRUE(written);
    std::ifstream back(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(back), {}};
    back.close();
    std::filesystem::remove(path);
    EXPECT_EQ(content, rows);
}

}  // namespace
}  // namespace ovelund
