#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "base/unique_fd.h"
#include "files/report_buffer.h"
#include "files/report_file.h"
#include "files/report_name.h"
#include "files/report_rows.h"
#include "files/report_writer.h"
#include "support/entry_rows.h"
#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::reportFiles;
using testing::TempDir;

constexpr std::size_t bufferSize = ReportBuffer::capacity;

// Runs the scope with another current directory; reports are written there.
class InDirectory {
public:
    explicit InDirectory(const fs::path& directory) : previous_(fs::current_path()) { fs::current_path(directory); }
    ~InDirectory() { fs::current_path(previous_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path previous_;
};

// Records what reaches it, and fails where it is told to.
class FakeSink final : public ReportSink {
public:
    std::size_t failingWrite = std::numeric_limits<std::size_t>::max();  // index of the write call that fails
    bool failingClose = false;

    std::vector<std::size_t> writeSizes;  // of every write call, the failing one too
    std::string received;
    int closes = 0;
    bool wroteAfterClose = false;

    Status write(std::string_view bytes) override
    {
        if (closes > 0) wroteAfterClose = true;
        writeSizes.push_back(bytes.size());
        if (writeSizes.size() - 1 == failingWrite) return fail("write sink: no space left on device");
        received += bytes;
        return {};
    }

    Status close() override
    {
        ++closes;
        if (failingClose) return fail("close sink: input/output error");
        return {};
    }
};

using testing::entriesOf;

// Rows of one outcome (so in list order in the report) that need no
// quoting, `bytes` of them at least; their text is appended to `rows`.
EntryList manyEntries(std::size_t bytes, std::string& rows)
{
    EntryList entries;
    const std::size_t start = rows.size();
    for (int i = 0; rows.size() - start < bytes; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example";
        EXPECT_TRUE(entries.append(host));
        entries.setAsWord(entries.size() - 1, "64500");
        rows += "AS64500;" + host + "\n";
    }
    return entries;
}

TEST(ReportRow, QuotesOnlyTheFieldsThatNeedIt)
{
    struct Case {
        std::string_view asn;
        std::string_view url;
        std::string_view row;
    };
    const Case cases[] = {
        {"AS13335", "example.com", "AS13335;example.com\n"},
        {"ERROR", "", "ERROR;\n"},
        {"", "", ";\n"},
        {"AS1", "a;b", "AS1;\"a;b\"\n"},
        {"AS1", "say \"hi\"", "AS1;\"say \"\"hi\"\"\"\n"},
        {"AS1", "\"", "AS1;\"\"\"\"\n"},
        {"AS1", "a\r\nb", "AS1;\"a\r\nb\"\n"},
        {"AS1", "a\rb", "AS1;\"a\rb\"\n"},
        {"AS1", " x", "AS1;\" x\"\n"},
        {"AS1", "\tx", "AS1;\"\tx\"\n"},
        {"AS1", "\xc2\xa0x", "AS1;\"\xc2\xa0x\"\n"},     // NO-BREAK SPACE
        {"AS1", "\xe2\x80\x8bx", "AS1;\xe2\x80\x8bx\n"},  // ZERO WIDTH SPACE is no white space
        {"AS1", "x ", "AS1;x \n"},
        {"AS1", "a b", "AS1;a b\n"},
        {"AS1", "a,b", "AS1;a,b\n"},
        {"A;S", "x", "\"A;S\";x\n"},
    };
    for (const auto& c : cases) {
        std::string row;
        appendReportRow(row, c.asn, c.url);
        EXPECT_EQ(row, c.row) << c.url;
    }
}

TEST(WriteReport, WritesTheHeaderAndEveryRow)
{
    struct Case {
        EntryList entries;
        std::string_view content;
    };
    const Case cases[] = {
        {{}, "ASN;Domain\n"},
        {entriesOf({{"AS1", "b.example"}, {"AS1", ""}, {"UNRESOLVED", "a;\"b\""}}),
         "ASN;Domain\nAS1;b.example\nAS1;\nUNRESOLVED;\"a;\"\"b\"\"\"\n"},
    };
    for (const auto& c : cases) {
        FakeSink sink;
        ASSERT_TRUE(writeReport(sink, c.entries));
        EXPECT_EQ(sink.received, c.content);
        EXPECT_EQ(sink.closes, 1);
    }
}

TEST(WriteReport, WritesFullBuffersAndLosesNoByteBetweenThem)
{
    FakeSink sink;
    std::string expected = "ASN;Domain\n";
    const auto entries = manyEntries(10 * bufferSize + bufferSize / 2, expected);
    ASSERT_GT(expected.size(), 10 * bufferSize);

    ASSERT_TRUE(writeReport(sink, entries));
    EXPECT_EQ(sink.received, expected);
    ASSERT_FALSE(sink.writeSizes.empty());
    for (std::size_t i = 0; i + 1 < sink.writeSizes.size(); ++i) EXPECT_EQ(sink.writeSizes[i], bufferSize) << i;
    EXPECT_EQ(sink.writeSizes.back(), expected.size() % bufferSize);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_FALSE(sink.wroteAfterClose);
}

TEST(WriteReport, StopsAtTheFirstFailedWrite)
{
    // Only the second write fails; a writer that went on would get later rows through.
    FakeSink sink;
    sink.failingWrite = 1;
    std::string rows = "ASN;Domain\n";
    const auto entries = manyEntries(3 * bufferSize, rows);

    auto written = writeReport(sink, entries);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Error writing row: write sink: no space left on device");
    EXPECT_EQ(sink.writeSizes, (std::vector<std::size_t>{bufferSize, bufferSize}));
    EXPECT_EQ(sink.received, rows.substr(0, bufferSize));
    EXPECT_EQ(sink.closes, 1);
}

TEST(WriteReport, ReportsAFailedFinalFlushOrClose)
{
    struct Case {
        EntryList entries;
        bool failingFlush;
        bool failingClose;
        std::string_view error;
    };
    const Case cases[] = {
        {{}, true, false, "Error writing header: write sink: no space left on device"},
        {{}, false, true, "Error writing header: close sink: input/output error"},
        {entriesOf({{"AS1", "a.example"}}), true, false, "Error writing row: write sink: no space left on device"},
        {entriesOf({{"AS1", "a.example"}}), false, true, "Error writing row: close sink: input/output error"},
        // The flush comes first, and so does its failure.
        {entriesOf({{"AS1", "a.example"}}), true, true, "Error writing row: write sink: no space left on device"},
    };
    for (const auto& c : cases) {
        FakeSink sink;
        if (c.failingFlush) sink.failingWrite = 0;
        sink.failingClose = c.failingClose;
        auto written = writeReport(sink, c.entries);
        ASSERT_FALSE(written) << c.error;
        EXPECT_EQ(written.error().text(), c.error);
        EXPECT_EQ(sink.closes, 1) << c.error;
        EXPECT_FALSE(sink.wroteAfterClose) << c.error;
    }
}

TEST(WriteReport, ReportsAFullDevice)
{
    struct Case {
        EntryList entries;
        std::string_view error;
    };
    std::string rows;
    const Case cases[] = {
        {{}, "Error writing header: write full: no space left on device"},
        {entriesOf({{"AS1", "a.example"}}), "Error writing row: write full: no space left on device"},
        {manyEntries(bufferSize, rows), "Error writing row: write full: no space left on device"},
    };
    for (const auto& c : cases) {
        UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (!full) GTEST_SKIP() << "no /dev/full";
        ReportFile file(std::move(full), "full");
        auto written = writeReport(file, c.entries);
        ASSERT_FALSE(written) << c.entries.size() << " entries";
        EXPECT_EQ(written.error().text(), c.error);
    }
}

TEST(ReportName, HoldsTheZeroPaddedLocalDateAndTime)
{
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 4;
    time.tm_min = 7;
    time.tm_sec = 9;
    EXPECT_EQ(reportStamp(time), "2026-03-05_04-07-09");
    EXPECT_EQ(reportFileName("2026-03-05_04-07-09", 1), "output_2026-03-05_04-07-09.csv");
    EXPECT_EQ(reportFileName("2026-03-05_04-07-09", 12), "output_2026-03-05_04-07-09-12.csv");
}

TEST(CreateReportFile, TakesTheNextFreeNameAndLeavesExistingFilesAlone)
{
    TempDir dir;
    InDirectory inDir(dir.path());
    const std::string stamp = "2026-03-05_14-07-09";

    auto first = createReportFile(stamp);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->name(), "output_2026-03-05_14-07-09.csv");
    ASSERT_TRUE(first->write("first"));
    ASSERT_TRUE(first->close());

    dir.write("output_2026-03-05_14-07-09-2.csv", "second");
    auto third = createReportFile(stamp);
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_EQ(third->name(), "output_2026-03-05_14-07-09-3.csv");
    ASSERT_TRUE(third->close());

    EXPECT_EQ(readFile("output_2026-03-05_14-07-09.csv"), "first");
    EXPECT_EQ(readFile("output_2026-03-05_14-07-09-2.csv"), "second");
    EXPECT_EQ(readFile("output_2026-03-05_14-07-09-3.csv"), "");
}

TEST(CreateReportFile, GivesUpOnAnyFailureButAnExistingName)
{
    TempDir dir;
    const auto gone = dir.path() / "gone";
    fs::create_directory(gone);
    InDirectory inDir(gone);
    fs::remove(gone);

    auto created = createReportFile("2026-03-05_14-07-09");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(),
              "error creating file: create output_2026-03-05_14-07-09.csv: no such file or directory");
}

TEST(WriteCSV, WritesANewTimeStampedReportEveryTime)
{
    TempDir dir;
    InDirectory inDir(dir.path());
    const EntryList entries = entriesOf({{"AS1", "a.example"}, {"UNCHECKED", "b.example"}});

    ASSERT_TRUE(writeCSV(entries));
    ASSERT_TRUE(writeCSV(EntryList{}));

    const auto reports = reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 2u);
    const std::regex name(R"(output_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(-2)?\.csv)");
    std::vector<std::string> contents;
    for (const auto& report : reports) {
        EXPECT_TRUE(std::regex_match(report.filename().string(), name)) << report;
        contents.push_back(readFile(report));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"ASN;Domain\n", "ASN;Domain\nAS1;a.example\nUNCHECKED;b.example\n"}));
}

}  // namespace
}  // namespace ovelund
