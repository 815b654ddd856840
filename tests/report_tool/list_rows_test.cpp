#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/csv_reader.h"
#include "checks/csv_pieces.h"
#include "files/list_reader.h"
#include "report_tool/list_rows.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

// The list rewritten record by record, as split writes its shards.
std::string rewritten(std::string_view list)
{
    fuzz::PieceSource source(list, 4096);
    CsvReader reader(source, ',');
    CsvRecord record;
    std::string out;
    for (auto read = reader.next(record); read && *read; read = reader.next(record)) appendListRecord(out, record);
    return out;
}

std::vector<std::vector<std::string>> recordsOf(std::string_view list)
{
    fuzz::PieceSource source(list, 4096);
    auto outcome = fuzz::readAllRecords(source, ',');
    EXPECT_EQ(outcome.error, "") << list;
    return outcome.records;
}

TEST(ListRecords, ReadBackAsTheFieldsTheyWereReadFrom)
{
    const std::string_view lists[] = {
        "a.example\nb.example\n",
        "a.example,1\r\n\r\n\nb.example,2",  // CR LF, blank lines, no last line feed
        "\"a,b.example\",\"x\"\"y\"\n",      // the separator and doubled quotes
        "a.example,\"two\r\nlines\"\n",      // a field over two lines
        "\" a.example\",x\n",                // white space kept inside quotes
        "  a.example ,x \n",                 // skipped before, kept after
        " \n\"\"\n",                         // one empty field: not a blank line
        ",\n",                               // two empty fields
        "a.example,x\r\r\n",                 // a carriage return that is data
        "a.example,\"x\ry\"\n",
        "\xef\xbb\xbf" "a.example\n",         // a byte-order mark is data
        "\"\xc2\xa0" "a.example\",x\n",      // leading non-ASCII white space
    };
    for (std::string_view list : lists) {
        const std::string written = rewritten(list);
        EXPECT_EQ(recordsOf(written), recordsOf(list)) << list << "\nwritten as\n" << written;
    }
}

TEST(ListRecords, AreWrittenPlainUnlessTheyMustBeQuoted)
{
    EXPECT_EQ(rewritten("  a.example , b \r\n\"c.example\",\"d\"\n"), "a.example ,b \nc.example,d\n");
    EXPECT_EQ(rewritten("\"\"\n"), "\"\"\n");
}

TEST(HostListRow, IsReadBackByTheListReaderAsTheHost)
{
    const std::string_view hosts[] = {
        "example.com",
        "Mixed.Case.Example",
        "",
        "::1",                // unbracketed it would lose its last group to a port
        "2001:db8::1",
        "fe80::1%eth0",       // a zone
        "fe80::1%eth 0",      // a zone with a space: bracketed only
        "a:b",                // from "a:b:1"
        "a:",                 // from "a::"
        "100%.example",       // "%" from "%25"
        "x;y,z\"w",           // quoted for the list
        "caf\xc3\xa9.example",
        "\xc2\xa0lead.example",  // white space at an end, from an escape
        "trail.example\xe3\x80\x80",
        "192.0.2.1",
    };
    testing::TempDir dir;
    for (std::string_view host : hosts) {
        auto row = hostListRow(host);
        ASSERT_TRUE(row) << host << ": " << row.error().text();
        auto entries = readCSV(dir.write("list.csv", *row).string());
        ASSERT_TRUE(entries) << *row << ": " << entries.error().text();
        ASSERT_EQ(entries->size(), 1u) << *row;
        EXPECT_EQ(entries->url(0), host) << *row;
    }
}

TEST(HostListRow, KeepsWhatNeedsNoEscape)
{
    EXPECT_EQ(hostListRow("caf\xc3\xa9.example").value(), "caf\xc3\xa9.example\n");
    EXPECT_EQ(hostListRow("::1").value(), "::1:\n");
    EXPECT_EQ(hostListRow("fe80::1%eth0").value(), "fe80::1%25eth0:\n");
    EXPECT_EQ(hostListRow("").value(), "\"\"\n");
}

TEST(HostListRow, RefusesWhatNoListRowGives)
{
    for (std::string_view host : {"a b.example", "a/b", "a\nb", "x[::1]y"}) {
        auto row = hostListRow(host);
        ASSERT_FALSE(row) << host << " as " << *row;
        EXPECT_TRUE(row.error().text().starts_with("no list row gives the host \"")) << row.error().text();
    }
}

}  // namespace
}  // namespace ovelund
