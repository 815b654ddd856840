#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/report_order.h"
#include "support/entry_rows.h"

namespace ovelund {
namespace {

using testing::entriesOf;
using testing::rowsInReportOrder;

TEST(ReportOrder, SortsByteWiseWithAProperPrefixFirst)
{
    EntryList entries;
    for (const char* asn : {"UNRESOLVED", "AS2", "\xc3\x89TAT", "ERROR", "AS100", "UNDEFINED", "AS1", "UNCHECKED",
                            "AS10", "AS", "ASZ", "AS4294967295", "AS0", "AS01", "AS4294967279", "AS1x"}) {
        ASSERT_TRUE(entries.append(std::string("host-") + asn));
        entries.setAsn(entries.size() - 1, asn);
    }
    const std::vector<std::string> expected = {
        "AS;host-AS",         "AS0;host-AS0",         "AS01;host-AS01",         "AS1;host-AS1",
        "AS10;host-AS10",     "AS100;host-AS100",     "AS1x;host-AS1x",         "AS2;host-AS2",
        "AS4294967279;host-AS4294967279", "AS4294967295;host-AS4294967295",     "ASZ;host-ASZ",
        "ERROR;host-ERROR",   "UNCHECKED;host-UNCHECKED", "UNDEFINED;host-UNDEFINED",
        "UNRESOLVED;host-UNRESOLVED", "\xc3\x89TAT;host-\xc3\x89TAT"};
    EXPECT_EQ(rowsInReportOrder(entries), expected);
}

TEST(ReportOrder, KeepsListOrderAmongEqualOutcomes)
{
    const EntryList entries = entriesOf({{"ERROR", "e1"}, {"AS2", "b1"}, {"AS10", "a1"}, {"ASx", "c1"},
                                         {"AS2", "b2"}, {"ERROR", "e2"}, {"ASx", "c2"}, {"AS10", "a2"},
                                         {"AS2", "b3"}, {"UNCHECKED", "u1"}, {"ERROR", "e3"}});
    const std::vector<std::string> expected = {"AS10;a1", "AS10;a2", "AS2;b1",  "AS2;b2",  "AS2;b3",     "ASx;c1",
                                               "ASx;c2",  "ERROR;e1", "ERROR;e2", "ERROR;e3", "UNCHECKED;u1"};
    EXPECT_EQ(rowsInReportOrder(entries), expected);
}

// Rows added in the middle of a list take their places without moving the
// others against each other.
TEST(ReportOrder, RowsAddedToAListLeaveTheOthersInTheirOrder)
{
    const EntryList before = entriesOf({{"AS2", "a"}, {"AS1", "b"}, {"AS2", "c"}, {"AS1", "d"}, {"AS2", "e"}});
    const EntryList after = entriesOf({{"AS2", "a"}, {"AS1", "b"}, {"AS1", "new1"}, {"AS2", "new2"},
                                       {"AS2", "c"}, {"AS1", "d"}, {"AS2", "e"}});
    std::vector<std::string> kept;
    for (const std::string& row : rowsInReportOrder(after)) {
        if (!row.contains("new")) kept.push_back(row);
    }
    EXPECT_EQ(kept, rowsInReportOrder(before));
    EXPECT_EQ(rowsInReportOrder(after),
              (std::vector<std::string>{"AS1;b", "AS1;new1", "AS1;d", "AS2;a", "AS2;new2", "AS2;c", "AS2;e"}));
}

}  // namespace
}  // namespace ovelund
