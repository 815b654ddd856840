/*
 * Checks the two steps of a retry: picking the hosts of a report's failed rows into a new list,
 * and putting the rows of the second run in place of the old ones. Both start from one small
 * report in memory, which has a host with two rows, an IPv6 address and an empty host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report_tool/report_retry.h"
#include "support/entry_rows.h"

namespace ovelund {
namespace {

using testing::entriesOf;

EntryList report()
{
    return entriesOf({
        {"AS1", "a.example"},   {"ERROR", "b.example"},     {"ERROR", "dup.example"}, {"UNCHECKED", "dup.example"},
        {"UNCHECKED", "::1"},   {"UNDEFINED", "c.example"}, {"UNRESOLVED", ""},
    });
}

TEST(RetryList, HoldsTheHostsOfTheRowsWithTheStatuses)
{
    const std::vector<std::string> defaults = {"ERROR", "UNCHECKED"};
    // A host comes once for each matching row, so dup.example, with one ERROR and one UNCHECKED
    // row, is listed twice.
    EXPECT_EQ(retryList(report(), defaults).value(), "b.example\ndup.example\ndup.example\n::1:\n");
    const std::vector<std::string> others = {"UNRESOLVED", "UNDEFINED"};
    // The order is that of the report and not of the status words: UNRESOLVED is asked for first,
    // yet c.example leads.
    EXPECT_EQ(retryList(report(), others).value(), "c.example\n\"\"\n");
    EXPECT_EQ(retryList(entriesOf({{"AS1", "a.example"}}), defaults).value(), "");
}

TEST(ReplaceRetried, PutsEachRetriedRowInPlaceOfOneOfItsHostAndSortsAgain)
{
    // Two retried rows for dup.example use up its two old ones, so the result still has seven
    // rows.
    const EntryList retried =
        entriesOf({{"AS9", "b.example"}, {"AS2", "dup.example"}, {"ERROR", "dup.example"}, {"AS3", "::1"}});
    auto replaced = replaceRetried(report(), retried);
    ASSERT_TRUE(replaced) << replaced.error().text();
    const std::vector<std::string> expected = {"AS1;a.example", "AS2;dup.example", "AS3;::1",
                                               "AS9;b.example", "ERROR;dup.example", "UNDEFINED;c.example",
                                               "UNRESOLVED;"};
    EXPECT_EQ(testing::rowsInReportOrder(*replaced), expected);
}

TEST(ReplaceRetried, RefusesARowWithNothingLeftToReplace)
{
    struct Case {
        EntryList retried;
        std::string error;
    };
    // Each retried row uses up one old row. The report has a single b.example, so the second finds
    // none, and a.example already has its AS number and is not up for replacement.
    const Case cases[] = {
        {entriesOf({{"AS1", "new.example"}}), "no row of the host \"new.example\" is left to replace"},
        {entriesOf({{"AS1", "a.example"}}), "no row of the host \"a.example\" is left to replace"},  // found before
        {entriesOf({{"AS1", "b.example"}, {"AS1", "b.example"}}),
         "no row of the host \"b.example\" is left to replace"},
    };
    for (const Case& c : cases) {
        auto replaced = replaceRetried(report(), c.retried);
        ASSERT_FALSE(replaced) << c.error;
        EXPECT_EQ(replaced.error().text(), c.error);
    }
}

}  // namespace
}  // namespace ovelund
