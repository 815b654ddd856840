#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/entry_list.h"
#include "files/report_rows.h"
#include "support/entry_rows.h"

namespace ovelund {
namespace {

// Every outcome text keeps its bytes through the compact form, whether it is
// held as a number, a status or a text of its own.
TEST(EntryList, GivesBackEveryOutcomeAndHostAsTheyWereSet)
{
    const std::vector<std::string> outcomes = {
        "AS0", "AS64500", "AS4294967279", "AS4294967280", "AS4294967295", "AS4294967296", "AS12345678901",
        "AS00", "AS0123", "AS", "AS-1", "AS1 2", "AS1\n", "AS\xff", "ERROR", "UNCHECKED", "UNDEFINED",
        "UNRESOLVED", "ERRORS", "error", "\xc3\x89TAT", "",
    };
    EntryList entries;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string host = i % 3 == 0 ? "" : "h" + std::to_string(i) + ";\"x\".example";
        ASSERT_TRUE(entries.append(host));
        EXPECT_EQ(entries.asn(i), "UNCHECKED");
        entries.setAsn(i, outcomes[i]);
        expected.push_back(outcomes[i] + ";" + host);
    }
    EXPECT_EQ(testing::rowsInListOrder(entries), expected);

    // The AS word as the lookups set it.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].starts_with("AS")) continue;
        entries.setAsWord(i, std::string_view(outcomes[i]).substr(2));
        EXPECT_EQ(entries.asn(i), outcomes[i]);
    }
    entries.setStatus(0, EntryStatus::unresolved);
    EXPECT_EQ(entries.asn(0), "UNRESOLVED");
}

TEST(EntryList, KeepsTheHostsOfManyBlocksApart)
{
    EntryList entries;
    std::vector<std::string> hosts;
    for (int i = 0; i < 10000; ++i) {
        hosts.push_back(i % 1000 == 0 ? std::string(70000, 'x') : "host" + std::to_string(i) + ".example");
        ASSERT_TRUE(entries.append(hosts.back()));
    }
    ASSERT_EQ(entries.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) ASSERT_EQ(entries.url(i), hosts[i]) << i;
}

// Lookup threads set the outcomes of their own entries at the same time, the
// rare texts of their own too (the thread sanitizer watches this).
TEST(EntryList, TakesOutcomesFromManyThreadsAtOnce)
{
    constexpr std::size_t perThread = 2000;
    constexpr std::size_t threads = 4;
    EntryList entries;
    for (std::size_t i = 0; i < perThread * threads; ++i) ASSERT_TRUE(entries.append("h"));
    std::vector<std::thread> setters;
    for (std::size_t t = 0; t < threads; ++t) {
        setters.emplace_back([&entries, t] {
            for (std::size_t i = t; i < perThread * threads; i += threads) {
                entries.setAsWord(i, i % 2 == 0 ? std::to_string(i) : "x" + std::to_string(i));
            }
        });
    }
    for (auto& setter : setters) setter.join();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries.asn(i), (i % 2 == 0 ? "AS" : "ASx") + std::to_string(i));
    }
}

}  // namespace
}  // namespace ovelund
