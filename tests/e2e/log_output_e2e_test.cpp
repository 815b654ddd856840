// Where the log goes, through the real binary against the dnsdist test
// server: standard error closed or full never ends the run, and lines kept in
// memory (standard error no terminal) all reach a file, however the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/unique_fd.h"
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
using testing::ChildProcess;
using testing::DnsdistServer;
using testing::ExpectedRow;
using testing::found;
using testing::TempDir;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

// Looked up one at a time (-p1): a fast row, then a slow one (1.5 s), so the
// test acts while the second row is under way, and two rows after it.
const std::vector<ExpectedRow>& rowsFastThenSlow()
{
    static const std::vector<ExpectedRow> table = {
        found("AS64500", "v4.ovelund.test"),
        found("AS64506", "slow.ovelund.test"),
        found("AS64500", "v4.ovelund.test"),
        found("AS64500", "v4.ovelund.test"),
    };
    return table;
}
const std::string firstRowLine = "AS64500  v4.ovelund.test\n";

std::vector<std::string> withoutElapsedTime(std::vector<std::string> lines)
{
    for (auto& line : lines) {
        if (line.starts_with("All done in ")) line = "All done in";
    }
    return lines;
}

struct Pipe {
    UniqueFd reader;
    UniqueFd writer;
};

Pipe makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Reads the pipe until what came holds `text`; false when it ends or the
// time is up first.
bool readUntil(int fd, const std::string& text, std::chrono::milliseconds limit = 20s)
{
    std::string read;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (read.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) return false;
        read.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

bool waitForFileText(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit = 20s)
{
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (testing::readFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The report rows of the table's first `checked` rows, UNCHECKED for the rest.
std::vector<std::string> reportAfterStop(const std::vector<ExpectedRow>& rows, std::size_t checked)
{
    std::vector<std::string> report = testing::reportOf({rows.begin(), rows.begin() + static_cast<long>(checked)});
    for (std::size_t row = checked; row < rows.size(); ++row) report.push_back("UNCHECKED;" + rows[row].listRow);
    return report;
}

std::string onlyReport(const std::filesystem::path& directory)
{
    const auto reports = testing::reportFiles(directory);
    return reports.size() == 1 ? testing::readFile(reports[0]) : std::string{};
}

TEST(LogOutput, StandardErrorClosedOrFullNeverEndsTheRun)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const auto& rows = rowsFastThenSlow();

    enum class Gone { readerBeforeStart, readerAfterFirstRow, diskFull };
    struct Case {
        const char* name;
        Gone gone;
        bool listMissing;  // a fatal error, with status 1 and no report
    };
    const Case cases[] = {
        {"the reader gone before the start", Gone::readerBeforeStart, false},
        {"the reader gone during the lookups", Gone::readerAfterFirstRow, false},
        {"a full disk", Gone::diskFull, false},
        {"the reader gone, then a fatal error", Gone::readerBeforeStart, true},
        {"a full disk, then a fatal error", Gone::diskFull, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempDir dir;
        if (!testCase.listMissing) dir.write("list.csv", testing::listOf(rows));
        Pipe pipe = makePipe();
        UniqueFd full;
        if (testCase.gone == Gone::diskFull) full.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (testCase.gone == Gone::readerBeforeStart) pipe.reader.reset();
        const int standardError = testCase.gone == Gone::diskFull ? full.get() : pipe.writer.get();
        ASSERT_GE(standardError, 0);

        ChildProcess tool(testing::ovelundBinary(), {"@" + server->address("udp"), "-p1", "-t5", "list.csv"},
                          dir.path(), {}, standardError);
        pipe.writer.reset();
        if (testCase.gone == Gone::readerAfterFirstRow) {
            ASSERT_TRUE(readUntil(pipe.reader.get(), firstRowLine));
            pipe.reader.reset();
        }
        const auto outcome = tool.wait();

        EXPECT_EQ(outcome.signal, 0);
        if (testCase.listMissing) {
            EXPECT_EQ(outcome.exitStatus, 1);
            EXPECT_TRUE(testing::reportFiles(dir.path()).empty());
        } else {
            EXPECT_EQ(outcome.exitStatus, 0);
            EXPECT_TRUE(testing::reportHolds(onlyReport(dir.path()), testing::reportOf(rows)));
        }
    }
}

TEST(LogOutput, AnInterruptAfterTheReaderOfStandardErrorWentStillEndsInTheReport)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const auto& rows = rowsFastThenSlow();
    TempDir dir;
    dir.write("list.csv", testing::listOf(rows));
    Pipe pipe = makePipe();
    ChildProcess tool(testing::ovelundBinary(), {"@" + server->address("udp"), "-p1", "-t5", "list.csv"}, dir.path(),
                      {}, pipe.writer.get());
    pipe.writer.reset();
    ASSERT_TRUE(readUntil(pipe.reader.get(), firstRowLine));
    pipe.reader.reset();
    tool.sendSignal(SIGINT);
    const auto outcome = tool.wait();

    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitStatus, 0);
    // The row under way (the second) ends; no other is started.
    EXPECT_TRUE(testing::reportHolds(onlyReport(dir.path()), reportAfterStop(rows, 2)));
}

// Standard error to a file gathers the lines in memory. A run stopped by any
// of the watched signals while lines may wait there still writes every line
// that a terminal shows: the same lines as a run on a real terminal stopped
// at the same point, and the report rows they tell of.
TEST(LogOutput, ARunStoppedByEachSignalWritesEveryLineToAFile)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const auto& rows = rowsFastThenSlow();
    const std::string resolver = server->address("udp");
    const std::vector<std::string> arguments = {"@" + resolver, "-p1", "-t5", "list.csv"};

    std::vector<std::string> expected = {"",
                                         "Resolver: '" + resolver + "'",
                                         "IP version: 4",
                                         "Timeout: 5s",
                                         "Threads: 1",
                                         "List: list.csv",
                                         "URLs in list: 4",
                                         rows[0].line,
                                         rows[1].line,
                                         "Interrupt signal received, exiting...",
                                         "All done in"};

    struct Run {
        int signal;
        std::unique_ptr<TempDir> dir;
        UniqueFd file;
        std::unique_ptr<ChildProcess> tool;
    };
    // The four at once: each waits on its slow row.
    std::vector<Run> runs;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Run run{signal, std::make_unique<TempDir>(), {}, {}};
        run.dir->write("list.csv", testing::listOf(rows));
        run.file.reset(::open((run.dir->path() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(run.file);
        run.tool = std::make_unique<ChildProcess>(testing::ovelundBinary(), arguments, run.dir->path(),
                                                  testing::EnvironmentChanges{}, run.file.get());
        runs.push_back(std::move(run));
    }
    for (auto& run : runs) {
        SCOPED_TRACE(run.signal);
        ASSERT_TRUE(waitForFileText(run.dir->path() / "log.txt", firstRowLine));
        run.tool->sendSignal(run.signal);
    }
    for (auto& run : runs) {
        SCOPED_TRACE(run.signal);
        const auto outcome = run.tool->wait();
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exitStatus, 0);
        const std::string log = testing::readFile(run.dir->path() / "log.txt");
        EXPECT_TRUE(std::regex_search(log, std::regex(R"(\nAll done in [0-9.]+m?s\n$)"))) << log;
        EXPECT_EQ(withoutElapsedTime(testing::splitLines(log)), expected);
        EXPECT_TRUE(testing::reportHolds(onlyReport(run.dir->path()), reportAfterStop(rows, 2)));
    }

    if (!testing::findTmux()) GTEST_SKIP() << "tmux is not installed: apt-get install tmux (the file runs passed)";
    TempDir dir;
    dir.write("list.csv", testing::listOf(rows));
    std::vector<std::string> command = {testing::ovelundBinary()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testing::TmuxScreen screen(command, dir.path(), 120, 40);
    ASSERT_TRUE(screen.waitForText(firstRowLine.substr(0, firstRowLine.size() - 1), 20s));
    screen.sendKeys("C-c");
    ASSERT_EQ(screen.waitForExit(20s), 0);
    EXPECT_EQ(withoutElapsedTime(screen.lines()), expected);
}

// A fatal error ends the process without unwinding: the lines gathered
// before it are out all the same, the error's last.
TEST(LogOutput, AFatalErrorWritesEveryLineToAFile)
{
    TempDir dir;
    UniqueFd file(::open((dir.path() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    ChildProcess tool(testing::ovelundBinary(), {"@127.0.0.1:9", "missing.csv"}, dir.path(), {}, file.get());
    const auto outcome = tool.wait();

    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(testing::readFile(dir.path() / "log.txt"),
              "\nResolver: 'udp://127.0.0.1:9'\nIP version: 4\nTimeout: 3s\nThreads: 30\nList: missing.csv\n"
              "ERROR: can't read CSV list: can't open the file 'missing.csv': open missing.csv: no such file or "
              "directory\n");
}

}  // namespace
}  // namespace ovelund
