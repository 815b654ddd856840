#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "files/list_reader.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::TempDir;

std::vector<std::string> hostsOf(const EntryList& entries)
{
    std::vector<std::string> hosts;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries.asn(index), "UNCHECKED") << entries.url(index);
        hosts.emplace_back(entries.url(index));
    }
    return hosts;
}

TEST(ReadCSV, TurnsEveryRecordIntoAnUncheckedEntry)
{
    struct Case {
        std::string_view content;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\r\n\n", {}},
        {"Domain\nexample.com\n", {"Domain", "example.com"}},
        {"  Example.COM \t,x\n", {"Example.COM"}},
        {"a.example,1\r\n\r\nb.example,2", {"a.example", "b.example"}},
        {"https://user:pw@a.example:8443/p?q=1#f\nb.example:53/x\n", {"a.example", "b.example"}},
        {",x\n\"\",y\n \t,z\n", {"", "", ""}},
        {"\"a,b.example\"\n", {"a,b.example"}},
        // Spreadsheet programs begin a UTF-8 list with a byte-order mark.
        {"\xef\xbb\xbf" "a.example\n", {"a.example"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto entries = readCSV(dir.write("list.csv", c.content).string());
        ASSERT_TRUE(entries) << c.content << ": " << entries.error().text();
        EXPECT_EQ(hostsOf(*entries), c.hosts) << c.content;
    }
}

TEST(ReadCSV, StopsAtTheFirstFaultyRecord)
{
    struct Case {
        std::string_view content;
        std::string_view error;
    };
    const Case cases[] = {
        {"a.example\nb.example,c\n", "can't read table contents: record on line 2: wrong number of fields"},
        {"a.example,1\n \n", "can't read table contents: record on line 2: wrong number of fields"},
        {"\"a.example\" ,1\n",
         "can't read table contents: parse error on line 1, column 11: extraneous or missing \" in quoted-field"},
        {"a.example\nexa mple.com\n",
         "can't process URL: parse \"https://exa mple.com\": invalid character \" \" in host name"},
        {std::string_view("a\0.example\n", 12),
         "can't process URL: parse \"https://a\\x00.example\": invalid control character in URL"},
        {"\xff\xfe" "a\0.\0",
         "can't read table contents: the file is encoded in UTF-16LE (it begins with the bytes FF FE): only UTF-8 is "
         "read"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto entries = readCSV(dir.write("list.csv", c.content).string());
        ASSERT_FALSE(entries) << c.content;
        EXPECT_EQ(entries.error().text(), c.error);
    }
}

TEST(ReadCSV, RejectsLineBreaksThatEndUpInsideAHostName)
{
    // A quoted field over two lines, and lines ended by a bare CR, which is
    // no line ending.
    for (std::string_view content : {"\"a.example\nb.example\"\n", "a.example\rb.example\r\n"}) {
        TempDir dir;
        auto entries = readCSV(dir.write("list.csv", content).string());
        ASSERT_FALSE(entries) << content;
        EXPECT_TRUE(entries.error().text().starts_with("can't process URL: parse \"https://a.example\\"))
            << entries.error().text();
    }
}

TEST(ReadCSV, NamesTheFileItCannotOpenOrRead)
{
    TempDir dir;
    const std::string missing = (dir.path() / "missing.csv").string();
    auto entries = readCSV(missing);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().text(),
              "can't open the file '" + missing + "': open " + missing + ": no such file or directory");

    const std::string directory = dir.path().string();
    entries = readCSV(directory);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().text(), "can't read table contents: read " + directory + ": is a directory");
}

TEST(ReadCSV, ReadsAListFedThroughAFifo)
{
    TempDir dir;
    const std::string fifo = (dir.path() / "list.csv").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Enough rows to take many reads, the writer blocking on the full pipe.
    std::string content;
    std::vector<std::string> hosts;
    for (int i = 0; i < 20000; ++i) {
        hosts.push_back("host" + std::to_string(i) + ".example");
        content += hosts.back() + ",x\r\n";
    }
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    auto entries = readCSV(fifo);
    writer.join();
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(hostsOf(*entries), hosts);
}

}  // namespace
}  // namespace ovelund
