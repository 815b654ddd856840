/*
 * Checks the reader of finished reports: rows separated by semicolons under the header
 * "ASN;Domain", each starting with an AS number or a status word. Content is written to a
 * temporary file and read back, and either the rows or the whole error message are compared. The
 * refusals also settle which fault is named when a file has several, and that a last row without
 * its line feed marks the file as cut short.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "report_tool/report_reader.h"
#include "support/entry_rows.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::TempDir;

TEST(ReadReport, ReadsTheRowsTheToolWrites)
{
    TempDir dir;
    // These rows cover what quoting has to preserve: a separator and a doubled quote inside a
    // host, and a leading no-break space. An empty host is a valid field too.
    const auto path = dir.write("r.csv", "ASN;Domain\nAS100;a.example\nAS64500;\"x;y\"\"z\"\nERROR;\n"
                                         "UNCHECKED;\"\xc2\xa0" "b\"\nUNDEFINED;c\nUNRESOLVED;d\n");
    auto rows = readReport(path.string());
    ASSERT_TRUE(rows) << rows.error().text();
    // The expected rows are joined without quoting, so "AS64500;x;y\"z" is still two fields, the
    // host being x;y"z.
    const std::vector<std::string> expected = {"AS100;a.example", "AS64500;x;y\"z",     "ERROR;",
                                               "UNCHECKED;\xc2\xa0" "b", "UNDEFINED;c", "UNRESOLVED;d"};
    EXPECT_EQ(testing::rowsInListOrder(*rows), expected);
}

TEST(ReadReport, RefusesWhatIsNoReportNamingTheLine)
{
    struct Case {
        std::string_view content;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "the file is empty, with no header \"ASN;Domain\""},
        {"\n\n", "the file is empty, with no header \"ASN;Domain\""},
        {"a.example\nb.example\n", "line 1 is \"a.example\", not the header \"ASN;Domain\""},
        {"\nASN;Domain;x\n", "line 2 is \"ASN;Domain;x\", not the header \"ASN;Domain\""},
        {"asn;domain\n", "line 1 is \"asn;domain\", not the header \"ASN;Domain\""},
        {"ASN;Domain\nAS1;a\nASN;Domain\nAS2;b\n", "line 3 is a second header"},
        {"ASN;Domain\nAS1;a\nerror;b\n", "line 3: \"error\" is no AS number or status word"},
        {"ASN;Domain\nAS;a\n", "line 2: \"AS\" is no AS number or status word"},
        {"ASN;Domain\n;a\n", "line 2: \"\" is no AS number or status word"},
        {"ASN;Domain\nAS1;a;b\n", "record on line 2: wrong number of fields"},
        {"ASN;Domain\nAS1\n", "record on line 2: wrong number of fields"},
        {"ASN;Domain\nAS1;a\"b\n", "parse error on line 2, column 6: bare \" in non-quoted-field"},
        // Every row ends with a line feed: without one, the file was cut
        // short, whatever is left of the row.
        {"ASN;Domain\nAS1;a\nUNDEFINED;delay", "line 3 ends without a line feed: the file was cut short"},
        {"ASN;Domain\nAS1;a\nUNDEF;", "line 3 ends without a line feed: the file was cut short"},
        {"ASN;Domain\nAS1;\"a\nb\"", "line 3 ends without a line feed: the file was cut short"},
        {"ASN;Domain\r\nAS1;a\r", "line 2 ends without a line feed: the file was cut short"},
        {"ASN;Domain", "line 1 ends without a line feed: the file was cut short"},
        // A fault before the last row is that row's, and a file that is no
        // report is that, cut or not.
        {"ASN;Domain\nerror;a\nAS1;b", "line 2: \"error\" is no AS number or status word"},
        {"a.example", "line 1 is \"a.example\", not the header \"ASN;Domain\""},
        {"ASN;Domain\nAS1;\"a", "parse error on line 2, column 7: extraneous or missing \" in quoted-field"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir.write("r.csv", c.content).string();
        auto rows = readReport(path);
        ASSERT_FALSE(rows) << c.content;
        // The table holds just the part of the message that differs; the prefix with the path is
        // added here because the directory is new on each run.
        EXPECT_EQ(rows.error().text(), "can't read report '" + path + "': " + std::string(c.error)) << c.content;
    }
}

}  // namespace
}  // namespace ovelund
