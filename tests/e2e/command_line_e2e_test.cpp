// The tool's start-up as users meet it: the real binary, its standard error,
// its exit status and the report it leaves behind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::readFile;
using testing::reportFiles;
using testing::runOvelund;
using testing::TempDir;

// The program's own file name: ovelund.exe on Windows.
const std::string usage = "\n"
                          "\tOvelund v0.1 by Quorl\n"
                          "\n"
                          "\tUSAGE: " +
                          testing::shownProgramName("ovelund") +
                          " +<IPv> @<RESOLVER> -t<TIMEOUTSEC> -p<THREADSNUM> <LIST>\n"
                          "\tEXAMPLE: " +
                          testing::shownProgramName("ovelund") + " +6 @one.one.one.one \"domains.csv\" -t2 -p20\n";

TEST(CommandLine, AHelpWordFirstPrintsTheUsageWhateverFollows)
{
    TempDir dir;
    for (std::string word : {"?", "-?", "-h", "-help", "--help"}) {
        auto outcome = runOvelund({word, "-tabc", "@://bad"}, dir.path());
        EXPECT_EQ(outcome.exitStatus, 0) << word;
        EXPECT_EQ(outcome.standardError, usage) << word;
        EXPECT_EQ(outcome.standardOutput, "");
    }
    EXPECT_TRUE(reportFiles(dir.path()).empty());
}

TEST(CommandLine, AnArgumentErrorPrintsUsageThenTheFirstError)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string errorLine;
    };
    const std::vector<Case> cases = {
        {{"-tabc"}, R"(ERROR: parse int: parsing "abc": invalid syntax)"},
        {{"-t2.5"}, R"(ERROR: parse int: parsing "2.5": invalid syntax)"},
        {{"-p99999999999999999999"}, R"(ERROR: parse int: parsing "99999999999999999999": value out of range)"},
        {{"-px", "-tabc"}, R"(ERROR: parse int: parsing "x": invalid syntax)"},
        {{"-t5", "-p0"}, "ERROR: invalid number of threads 0: at least 1 is needed"},
        {{"-p-3"}, "ERROR: invalid number of threads -3: at least 1 is needed"},
        {{"list.csv", ""}, R"(ERROR: invalid argument "": an empty argument names nothing)"},
        {{"@://x"}, R"(ERROR: parse "://x": missing protocol scheme)"},
        {{"@1.2.3.4:ab"}, R"(ERROR: parse "udp://1.2.3.4:ab": invalid port ":ab" after host)"},
        {{"@bad host"}, R"(ERROR: parse "udp://bad host": invalid character " " in host name)"},
        {{"@[::1"}, R"(ERROR: parse "udp://[::1": missing ']' in host)"},
        {{"@1_x://h"}, R"(ERROR: parse "1_x://h": first path segment in URL cannot contain colon)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto outcome = runOvelund(c.arguments, dir.path());
        EXPECT_EQ(outcome.exitStatus, 1) << c.errorLine;
        EXPECT_EQ(outcome.standardError, usage + c.errorLine + "\n");
        EXPECT_EQ(outcome.standardOutput, "");
    }
    EXPECT_TRUE(reportFiles(dir.path()).empty());
}

// The banner lines of a run over an empty list, after the empty first line.
std::vector<std::string> bannerOf(const std::string& standardError)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = standardError.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(standardError.substr(start, end - start));
    }
    return lines;
}

TEST(CommandLine, SettingsShowInTheBanner)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> banner;
    };
    const std::vector<Case> cases = {
        {{}, {"Resolver: 'https://1.1.1.1/dns-query'", "IP version: 4", "Timeout: 3s", "Threads: 30", "List: domains.csv"}},
        {{"+6", "-t90", "-p7", "@9.9.9.9"}, {"Resolver: 'udp://9.9.9.9'", "IP version: 6", "Timeout: 1m30s", "Threads: 7", "List: domains.csv"}},
        {{"+6", "+4", "-t5", "-t0", "-p+02"}, {"Resolver: 'https://1.1.1.1/dns-query'", "IP version: 4", "Timeout: 0s", "Threads: 2", "List: domains.csv"}},
        {{"-t-5", "@"}, {"Resolver: 'udp:'", "IP version: 4", "Timeout: -5s", "Threads: 30", "List: domains.csv"}},
        {{"-t9223372037"}, {"Resolver: 'https://1.1.1.1/dns-query'", "IP version: 4", "Timeout: -2562047h47m16.709551616s", "Threads: 30", "List: domains.csv"}},
        {{"@HTTPS://Dns.Example:8443/Dns-Query"}, {"Resolver: 'https://dns.example:8443/dns-query'", "IP version: 4", "Timeout: 3s", "Threads: 30", "List: domains.csv"}},
        {{"@https://user:secret@dns.example/dns-query"}, {"Resolver: 'https://user:xxxxx@dns.example/dns-query'", "IP version: 4", "Timeout: 3s", "Threads: 30", "List: domains.csv"}},
        {{"@[::1]:5353"}, {"Resolver: 'udp://[::1]:5353'", "IP version: 4", "Timeout: 3s", "Threads: 30", "List: domains.csv"}},
    };
    TempDir dir;
    dir.write("domains.csv", "");
    for (const auto& c : cases) {
        auto outcome = runOvelund(c.arguments, dir.path());
        EXPECT_EQ(outcome.exitStatus, 0);
        auto lines = bannerOf(outcome.standardError);
        ASSERT_GE(lines.size(), 8u) << outcome.standardError;
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6), c.banner);
        EXPECT_EQ(lines[6], "URLs in list: 0");
        EXPECT_TRUE(lines[7].starts_with("All done in ")) << lines[7];
        EXPECT_EQ(lines.size(), 8u);
        EXPECT_EQ(outcome.standardOutput, "");
    }
}

TEST(CommandLine, TheLastListPathWinsAndIsCleaned)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string list;
    };
    const std::vector<Case> cases = {
        {{"first.csv", "data/./in//top.csv"}, "data/in/top.csv"},
        {{"a/../b.csv"}, "b.csv"},
        {{"top.csv", "-h"}, "-h"},
        {{"-t", "2"}, "2"},
        {{"+5", "-T5"}, "-T5"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto outcome = runOvelund(c.arguments, dir.path());
        EXPECT_EQ(outcome.exitStatus, 1);
        // Cleaned as the system writes paths: with backslashes on Windows.
        const std::string list = testing::shownPath(c.list);
        EXPECT_NE(outcome.standardError.find("\nList: " + list + "\nERROR: can't read CSV list: can't open the file '" +
                                             list + "': open " + list + ": no such file or directory\n"),
                  std::string::npos)
            << outcome.standardError;
    }
}

TEST(RunDriver, AnEmptyListGivesAReportWithTheHeaderAlone)
{
    TempDir dir;
    dir.write("domains.csv", "\n\n");
    auto outcome = runOvelund({}, dir.path());
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(outcome.standardError.find("\nURLs in list: 0\nAll done in "), std::string::npos);
    auto reports = reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                                 std::regex(R"(output_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")));
    EXPECT_EQ(readFile(reports[0]), "ASN;Domain\n");
}

TEST(RunDriver, AMissingListEndsTheRunWithoutAReport)
{
    TempDir dir;
    auto outcome = runOvelund({"missing.csv"}, dir.path());
    EXPECT_EQ(outcome.exitStatus, 1);
    const std::string tail = "List: missing.csv\n"
                             "ERROR: can't read CSV list: can't open the file 'missing.csv': open missing.csv: no such file or directory\n";
    EXPECT_TRUE(outcome.standardError.ends_with(tail)) << outcome.standardError;
    EXPECT_EQ(outcome.standardError.find("URLs in list"), std::string::npos);
    EXPECT_TRUE(reportFiles(dir.path()).empty());
}

TEST(RunDriver, AListItCannotReadEndsTheRunSayingWhy)
{
    struct Case {
        std::string content;
        std::string cause;
    };
    const Case cases[] = {
        {"a.example\nb.example,x\n", "record on line 2: wrong number of fields"},
        // Saved as "Unicode text" by a spreadsheet or editor.
        {std::string("\xff\xfe" "a\0.\0e\0\n\0", 10),
         "the file is encoded in UTF-16LE (it begins with the bytes FF FE): only UTF-8 is read"},
        {std::string("\xfe\xff\0a\0.\0e\0\n", 10),
         "the file is encoded in UTF-16BE (it begins with the bytes FE FF): only UTF-8 is read"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("domains.csv", c.content);
        auto outcome = runOvelund({}, dir.path());
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_TRUE(outcome.standardError.ends_with("ERROR: can't read CSV list: can't read table contents: " +
                                                    c.cause + "\n"))
            << outcome.standardError;
        EXPECT_TRUE(reportFiles(dir.path()).empty());
    }
}

TEST(RunDriver, AReportThatCannotBeCreatedIsAnErrorBeforeTheLookups)
{
    TempDir dir;
    auto list = dir.write("list.csv", "a.example\n");
    // Nobody, root included, creates files in /proc.
    auto outcome = runOvelund({list.string()}, "/proc");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(std::regex_search(outcome.standardError,
                                  std::regex(R"(\nURLs in list: 1\nERROR: error creating file: create a report in /proc: [a-z].*\n$)")))
        << outcome.standardError;
    EXPECT_EQ(outcome.standardError.find("All done in"), std::string::npos);
}

}  // namespace
}  // namespace ovelund
