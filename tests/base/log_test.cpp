#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/log.h"
#include "base/row_log.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"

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

TEST(Log, AFooterIsErasedBeforeEachLineAndDrawnAgainAfterIt)
{
    ::testing::internal::CaptureStderr();
    logLine("before");
    showLogFooter("status 1");
    logLine("one");
    showLogFooter("status 2");
    logLine("two\n");
    removeLogFooter();
    removeLogFooter();  // once gone, nothing more to erase
    logLine("after");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "before\n"
              "\r\x1b[Jstatus 1\r"
              "\r\x1b[Jone\nstatus 1\r"
              "\r\x1b[Jstatus 2\r"
              "\r\x1b[Jtwo\nstatus 2\r"
              "\r\x1b[J"
              "after\n");
}

// Lines of several threads while the footer is drawn anew: every piece
// written starts by erasing the footer and ends by drawing one, so whatever
// order the pieces come in, each line is whole and a footer is last.
TEST(Log, LinesOfManyThreadsStayWholeAroundAFooterDrawnAnew)
{
    constexpr int threads = 4;
    constexpr int linesEach = 200;
    const std::string line(100, 'x');
    ::testing::internal::CaptureStderr();
    showLogFooter("status 0");
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
        writers.emplace_back([&] {
            for (int index = 0; index < linesEach; ++index) logLine(line);
        });
    }
    for (int redraw = 1; redraw <= 100; ++redraw) showLogFooter("status " + std::to_string(redraw));
    for (auto& writer : writers) writer.join();
    removeLogFooter();
    const std::string written = ::testing::internal::GetCapturedStderr();

    // Split at each erasing: a redraw, a line with the footer after it, and
    // the nothing after the last erasing.
    const std::regex piece(line + "\n" + "status \\d+\r|status \\d+\r");
    const std::string erase = "\r\x1b[J";
    ASSERT_TRUE(written.starts_with(erase));
    ASSERT_TRUE(written.ends_with("status 100\r" + erase));
    int lines = 0;
    for (std::size_t start = erase.size(), end; (end = written.find(erase, start)) != std::string::npos;
         start = end + erase.size()) {
        const std::string text = written.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(text, piece)) << text;
        if (text.starts_with(line)) ++lines;
    }
    EXPECT_EQ(lines, threads * linesEach);
}

TEST(Log, RowLinesAreCountedByOutcomeWhileCountsAreGiven)
{
    RowOutcomeCounts counts;
    ::testing::internal::CaptureStderr();
    logRowLine(RowOutcome::found, "not counted");
    countRowsInto(&counts);
    logRowLine(RowOutcome::found, "AS1  a");
    logRowLine(RowOutcome::found, "AS1  b");
    logRowLine(RowOutcome::error, "c");
    logRowLine(RowOutcome::undefined, "d");
    countRowsInto(nullptr);
    logRowLine(RowOutcome::error, "not counted either");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "not counted\nAS1  a\nAS1  b\nc\nd\nnot counted either\n");
    EXPECT_EQ(counts.of(RowOutcome::found), 2u);
    EXPECT_EQ(counts.of(RowOutcome::unresolved), 0u);
    EXPECT_EQ(counts.of(RowOutcome::undefined), 1u);
    EXPECT_EQ(counts.of(RowOutcome::error), 1u);
}

// Standard error sent to a file while it lives, the file readable meanwhile.
class StandardErrorToFile {
public:
    StandardErrorToFile() : saved_(::dup(STDERR_FILENO))
    {
        UniqueFd file(::open(path().string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ::dup2(file.get(), STDERR_FILENO);
    }
    ~StandardErrorToFile() { ::dup2(saved_.get(), STDERR_FILENO); }

    std::string text() const { return testing::readFile(path()); }

private:
    std::filesystem::path path() const { return dir_.path() / "standard-error"; }

    testing::TempDir dir_;
    UniqueFd saved_;
};

TEST(Log, GatheredLinesGoOutOnAFlushAndOnATimerWhileTheLogGathers)
{
    StandardErrorToFile standardError;
    GatheredLog gathered;
    logLine("one");
    flushLog();
    EXPECT_EQ(standardError.text(), "one\n");
    logLine("two");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (standardError.text() != "one\ntwo\n" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(standardError.text(), "one\ntwo\n");
}

// Lines of several threads, short ones, ones longer than a pipe takes whole,
// and one larger than all that may wait at once: when the gathering ends
// every line is out whole, each thread's in the order it logged them.
TEST(Log, GatheredLinesOfManyThreadsComeOutWholeAndInTheirOrder)
{
    constexpr int threads = 4;
    constexpr int linesEach = 3000;
    const auto lineOf = [](int thread, int index) {
        const std::size_t padding = index % 1000 == 999 ? 10000 : index == 1500 && thread == 0 ? 5'000'000 : 20;
        return std::to_string(thread) + " " + std::to_string(index) + " " + std::string(padding, 'x');
    };
    StandardErrorToFile standardError;
    {
        GatheredLog gathered;
        std::vector<std::thread> writers;
        for (int thread = 0; thread < threads; ++thread) {
            writers.emplace_back([&, thread] {
                for (int index = 0; index < linesEach; ++index) logLine(lineOf(thread, index));
            });
        }
        for (auto& writer : writers) writer.join();
    }
    logLine("after");

    std::vector<int> nextOf(threads, 0);
    const std::string written = standardError.text();
    std::size_t start = 0;
    for (std::size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = written.substr(start, end - start);
        if (line == "after") {
            EXPECT_EQ(end + 1, written.size());
            break;
        }
        const int thread = line[0] - '0';
        ASSERT_TRUE(thread >= 0 && thread < threads) << line.substr(0, 40);
        int& next = nextOf[static_cast<std::size_t>(thread)];
        ASSERT_EQ(line, lineOf(thread, next)) << line.substr(0, 40);
        ++next;
    }
    EXPECT_EQ(nextOf, std::vector<int>(threads, linesEach));
}

}  // namespace
}  // namespace ovelund
