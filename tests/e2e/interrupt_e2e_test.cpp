// Interrupts against the real binary. The list is a FIFO, so the test holds
// the list reader while it sends signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/child_process.h"
#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::ChildProcess;
using testing::ovelundBinary;
using testing::readFile;
using testing::reportFiles;
using testing::TempDir;

void feed(const std::filesystem::path& fifo, const std::string& rows)
{
    std::FILE* writer = std::fopen(fifo.c_str(), "w");  // blocks until the tool opens it
    ASSERT_NE(writer, nullptr);
    std::fputs(rows.c_str(), writer);
    std::fclose(writer);
}

TEST(Interrupts, ASignalWhileTheListIsReadLeavesEveryEntryUnchecked)
{
    OVELUND_SKIP_UNDER_WINE("a FIFO as the list reads as empty, and SIGTERM, SIGQUIT and SIGHUP end a wine "
                            "process without its console handler; Ctrl+C during the lookups is "
                            "PlainDnsDispatch.AnInterruptDuringLookupsLetsTheStartedOnesFinish and ProgressLine's "
                            "interrupt test, the console events the unit tests ConsoleEvents.*");
    for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const auto fifo = dir.path() / "list.csv";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        ChildProcess tool(ovelundBinary(), {"@127.0.0.1:9", "-t1", fifo.string()}, dir.path());
        ASSERT_TRUE(tool.waitForStandardError("List: "));
        // Two in quick succession: the second is taken in and ignored, and
        // is not left pending to end the process later.
        tool.sendSignal(signal);
        tool.sendSignal(signal);
        feed(fifo, "b.example\na.example\nc.example\n");
        auto outcome = tool.wait();

        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_NE(outcome.standardError.find("\nURLs in list: 3\nInterrupt signal received, exiting...\nAll done in "),
                  std::string::npos)
            << outcome.standardError;
        auto reports = reportFiles(dir.path());
        ASSERT_EQ(reports.size(), 1u);
        // Equal outcomes come in no fixed order.
        std::string report = readFile(reports[0]);
        ASSERT_TRUE(report.starts_with("ASN;Domain\n"));
        std::vector<std::string> rows;
        for (std::size_t start = 11, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
            rows.push_back(report.substr(start, end - start));
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"UNCHECKED;a.example", "UNCHECKED;b.example", "UNCHECKED;c.example"}));
    }
}

}  // namespace
}  // namespace ovelund
