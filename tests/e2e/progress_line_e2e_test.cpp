// The status line on a real terminal: the tool under tmux against the
// dnsdist test server, its window read during the run and at its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"
#include "support/tmux_screen.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::DnsdistServer;
using testing::ExpectedRow;
using testing::found;
using testing::TempDir;
using testing::TmuxScreen;

#define SKIP_WITHOUT_TMUX_OR_DNSDIST()                                                          \
    if (!testing::findTmux()) GTEST_SKIP() << "tmux is not installed: apt-get install tmux";    \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

constexpr int columns = 120;
constexpr int rows = 40;

// Looked up one at a time (-p1), so their lines come in this order; the
// three slow ones keep the run going for some 4.5 s.
const std::vector<ExpectedRow>& eightRows()
{
    static const std::vector<ExpectedRow> table = {
        found("AS64500", "v4.ovelund.test"),
        {"missing.ovelund.test", "Can't find IP for 'missing.ovelund.test' in DNS record", ""},
        found("AS64506", "slow.ovelund.test"),
        {"txt-none.ovelund.test", "Can't find ASN for 'txt-none.ovelund.test' with IP '192.0.2.9'", ""},
        {"alias.ovelund.test", "Can't reverse IP '' for 'alias.ovelund.test': unrecognized address: ", ""},
        found("AS64506", "slow.ovelund.test"),
        found("AS64502", "dual.ovelund.test"),
        found("AS64506", "slow.ovelund.test"),
    };
    return table;
}

// The "All done in" line without its time, which differs from run to run.
std::vector<std::string> withoutElapsedTime(std::vector<std::string> lines)
{
    for (auto& line : lines) {
        if (line.starts_with("All done in ")) line = "All done in";
    }
    return lines;
}

// The figures of a status line while the run goes on, if `line` is one.
struct StatusLine {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t percent = 0;
    std::uint64_t found = 0;
    std::uint64_t unresolved = 0;
    std::uint64_t undefined = 0;
    std::uint64_t error = 0;
};

std::optional<StatusLine> runningStatus(const std::string& line)
{
    static const std::regex form(
        R"(  (\d+) / (\d+)  (\d+)%  (--|\d+\.\d|\d+) rows/s  ETA (--:--|\d+:\d\d)  )"
        R"(found (\d+)  UNRESOLVED (\d+)  UNDEFINED (\d+)  ERROR (\d+))");
    std::smatch match;
    if (!std::regex_match(line, match, form)) return std::nullopt;
    const auto number = [&](std::size_t group) { return std::stoull(match[group].str()); };
    return StatusLine{number(1), number(2), number(3), number(6), number(7), number(8), number(9)};
}

// The window's lines once `ready` holds for them; nothing after `limit`.
template <typename Ready>
std::optional<std::vector<std::string>> linesOnceReady(const TmuxScreen& screen, Ready ready,
                                                       std::chrono::milliseconds limit = 20s)
{
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        auto lines = screen.lines();
        if (ready(lines)) return lines;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(ProgressLine, ATerminalShowsTheRunsFiguresBelowTheLogUntilItsEnd)
{
    SKIP_WITHOUT_TMUX_OR_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = server->address("udp");
    TempDir dir;
    dir.write("list.csv", testing::listOf(eightRows()));
    const std::vector<std::string> command = {testing::ovelundBinary(), "@" + resolver, "-p1", "-t5", "list.csv"};

    // Standard error to a file: the log is what it is without a terminal,
    // byte for byte, and nothing reaches the window.
    std::string expectedLog = "\nResolver: '" + resolver + "'\nIP version: 4\nTimeout: 5s\nThreads: 1\nList: list.csv\n"
                              "URLs in list: 8\n";
    for (const auto& line : testing::linesOf(eightRows())) expectedLog += line + "\n";
    {
        TmuxScreen screen(command, dir.path(), columns, rows, dir.path() / "log.txt");
        ASSERT_EQ(screen.waitForExit(60s), 0);
        EXPECT_EQ(screen.lines(), std::vector<std::string>{});
    }
    const std::string log = testing::readFile(dir.path() / "log.txt");
    const std::size_t lastLine = log.rfind("All done in ");
    ASSERT_NE(lastLine, std::string::npos) << log;
    EXPECT_EQ(log.substr(0, lastLine), expectedLog);
    EXPECT_TRUE(std::regex_match(log.substr(lastLine), std::regex(R"(All done in [0-9.]+s\n)"))) << log;
    const auto logLines = testing::splitLines(log);

    TmuxScreen screen(command, dir.path(), columns, rows);
    // Part way: the line is the last one, under the lines logged so far,
    // and its counts are theirs (a row's line can come a redraw before the
    // figures that hold it, so the test waits for them to agree).
    const std::size_t banner = 7;
    const auto during = linesOnceReady(screen, [&](const std::vector<std::string>& lines) {
        if (lines.size() <= banner) return false;
        const auto status = runningStatus(lines.back());
        return status && status->done == lines.size() - 1 - banner && status->done >= 3 && status->done < 8;
    });
    ASSERT_TRUE(during) << testing::readFile(dir.path() / "log.txt");
    const auto status = *runningStatus(during->back());
    EXPECT_LE(during->back().size(), std::size_t{columns - 1});
    EXPECT_EQ(std::vector<std::string>(during->begin(), during->end() - 1),
              std::vector<std::string>(logLines.begin(), logLines.begin() + static_cast<long>(banner + status.done)));
    EXPECT_EQ(status.total, 8u);
    EXPECT_EQ(status.percent, status.done * 100 / 8);
    // In list order: found, UNRESOLVED, found (slow), UNDEFINED, ERROR, found, found, found.
    const std::uint64_t foundBefore[] = {0, 1, 1, 2, 2, 2, 3, 4};
    EXPECT_EQ(status.found, foundBefore[status.done]);
    EXPECT_EQ(status.unresolved, 1u);
    EXPECT_EQ(status.undefined, status.done >= 4 ? 1u : 0u);
    EXPECT_EQ(status.error, status.done >= 5 ? 1u : 0u);

    // At the end the line is gone: the window holds the log's lines alone.
    ASSERT_EQ(screen.waitForExit(60s), 0);
    EXPECT_EQ(withoutElapsedTime(screen.lines()), withoutElapsedTime(logLines));
}

TEST(ProgressLine, ADumbTerminalGetsThePlainLog)
{
    SKIP_WITHOUT_TMUX_OR_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    TempDir dir;
    dir.write("list.csv", "v4.ovelund.test\nslow.ovelund.test\n");
    TmuxScreen screen({"/usr/bin/env", "TERM=dumb", testing::ovelundBinary(), "@" + server->address("udp"), "-t5",
                       "list.csv"},
                      dir.path(), columns, rows);
    // Until the end, the last line is always a log line.
    const auto ended = linesOnceReady(screen, [](const std::vector<std::string>& lines) {
        EXPECT_FALSE(!lines.empty() && lines.back().starts_with("  ")) << lines.back();
        return !lines.empty() && lines.back().starts_with("All done in ");
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::vector<std::string>(ended->end() - 3, ended->end() - 1),
              (std::vector<std::string>{"AS64500  v4.ovelund.test", "AS64506  slow.ovelund.test"}));
    EXPECT_EQ(screen.waitForExit(10s), 0);
}

TEST(ProgressLine, TheLineFollowsTheWindowsWidth)
{
    OVELUND_SKIP_UNDER_WINE("wine's console keeps the size it had when the process started although tmux "
                            "resizes the window (a process started after the resize sees the new size)");
    SKIP_WITHOUT_TMUX_OR_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    TempDir dir;
    dir.write("list.csv", testing::listOf(eightRows()));
    TmuxScreen screen({testing::ovelundBinary(), "@" + server->address("udp"), "-p1", "-t5", "list.csv"}, dir.path(),
                      columns, rows);
    const auto isStatus = [](const std::vector<std::string>& lines) {
        return !lines.empty() && runningStatus(lines.back());
    };
    ASSERT_TRUE(linesOnceReady(screen, isStatus));

    // Narrower than the line: it is cut, and no piece of the wider one stays.
    constexpr int narrow = 50;
    screen.resize(narrow, rows);
    const auto cut = linesOnceReady(screen, [](const std::vector<std::string>& lines) {
        return !lines.empty() && lines.back().starts_with("  ") && lines.back().size() < std::size_t{narrow};
    });
    ASSERT_TRUE(cut);
    EXPECT_TRUE(std::regex_match(cut->back(), std::regex(R"(  \d / 8  \d+%  .*)"))) << cut->back();
    for (std::size_t index = 0; index + 1 < cut->size(); ++index) {
        EXPECT_FALSE((*cut)[index].starts_with("  ")) << (*cut)[index];
    }

    // Wide again: the line is whole once more.
    screen.resize(columns, rows);
    EXPECT_TRUE(linesOnceReady(screen, isStatus));
    ASSERT_EQ(screen.waitForExit(60s), 0);
    EXPECT_TRUE(screen.lines().back().starts_with("All done in ")) << screen.lines().back();
}

TEST(ProgressLine, AnInterruptShowsTheRunStoppingAndLeavesNoLineBehind)
{
    SKIP_WITHOUT_TMUX_OR_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    TempDir dir;
    std::string list;
    for (int row = 0; row < 20; ++row) list += "slow.ovelund.test\n";
    dir.write("list.csv", list);
    TmuxScreen screen({testing::ovelundBinary(), "@" + server->address("udp"), "-p2", "-t5", "list.csv"}, dir.path(),
                      columns, rows);
    ASSERT_TRUE(linesOnceReady(screen, [](const std::vector<std::string>& lines) {
        const auto status = lines.empty() ? std::nullopt : runningStatus(lines.back());
        return status && status->done >= 2;
    }));

    screen.sendKeys("C-c");
    // Under wine the terminal's echo of the key, "^C", stays in front of the
    // line: wine's console does not know of it when it redraws the line.
    static const std::regex stopping(std::string(testing::drivesWindowsUnderWine() ? "(?:\\^C)?" : "") +
                                     R"(  Stopping, (\d+) rows left  (\d+) / 20  \d+%  found \d+  .*)");
    const auto stopped = linesOnceReady(screen, [](const std::vector<std::string>& lines) {
        return !lines.empty() && std::regex_match(lines.back(), stopping);
    });
    ASSERT_TRUE(stopped);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(stopped->back(), match, stopping));
    EXPECT_EQ(std::stoi(match[1].str()) + std::stoi(match[2].str()), 20);

    ASSERT_EQ(screen.waitForExit(20s), 0);
    const auto lines = screen.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("All done in ")) << lines.back();
    std::size_t lookedUp = 0;
    for (std::size_t index = 7; index + 1 < lines.size(); ++index) {
        if (lines[index] == "AS64506  slow.ovelund.test") {
            ++lookedUp;
        } else {
            EXPECT_EQ(lines[index], "Interrupt signal received, exiting...");
        }
    }
    EXPECT_LT(lookedUp, 20u);
    // The report is written as without a terminal: the rows never started
    // are UNCHECKED.
    const auto reports = testing::reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    const auto reportLines = testing::splitLines(testing::readFile(reports[0]));
    ASSERT_EQ(reportLines.size(), 21u);
    EXPECT_EQ(std::count(reportLines.begin(), reportLines.end(), "AS64506;slow.ovelund.test"),
              static_cast<long>(lookedUp));
    EXPECT_EQ(std::count(reportLines.begin(), reportLines.end(), "UNCHECKED;slow.ovelund.test"),
              static_cast<long>(20 - lookedUp));
}

}  // namespace
}  // namespace ovelund
