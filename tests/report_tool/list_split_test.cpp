/*
 * Checks how a host list is cut into numbered shard files: their names, the share of records each
 * one gets, and that the shards read one after another give the hosts of the whole list. The
 * splitting tests write a list into a temporary directory, split it into a subdirectory, and read
 * list and shards through the same reader, so hosts are compared and not bytes. The failing cases
 * fix the error text and what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/list_reader.h"
#include "report_tool/list_split.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::TempDir;

// A list that can't be read fails the test through EXPECT_TRUE and then counts as having no hosts,
// so the caller still goes on to its own comparison.
std::vector<std::string> hostsOf(const std::string& list)
{
    auto entries = readCSV(list);
    EXPECT_TRUE(entries) << list << ": " << entries.error().text();
    std::vector<std::string> hosts;
    if (!entries) return hosts;
    for (std::size_t index = 0; index < entries->size(); ++index) hosts.emplace_back(entries->url(index));
    return hosts;
}

TEST(ShardNames, SortAsTheirNumbers)
{
    // The index counts from zero and the name from one, padded to the digits of the shard count:
    // index 41 of 1000 gives 0042. Without the zeros, shard-10 would sort before shard-2.
    EXPECT_EQ(shardName(0, 1), "shard-1.csv");
    EXPECT_EQ(shardName(8, 9), "shard-9.csv");
    EXPECT_EQ(shardName(0, 10), "shard-01.csv");
    EXPECT_EQ(shardName(9, 10), "shard-10.csv");
    EXPECT_EQ(shardName(41, 1000), "shard-0042.csv");
}

TEST(ShardSizes, ShareOutEveryRecordEvenly)
{
    struct Case {
        std::size_t records;
        std::size_t count;
        std::vector<std::size_t> sizes;
    };
    // What is left after an even share goes one each to the first shards: 7 over 3 is 2 each and
    // one over, so 3, 2, 2. With fewer records than shards, the last shards get none.
    const Case cases[] = {
        {0, 2, {0, 0}}, {1, 3, {1, 0, 0}}, {6, 3, {2, 2, 2}}, {7, 3, {3, 2, 2}}, {8, 3, {3, 3, 2}}, {5, 1, {5}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < c.count; ++i) sizes.push_back(shardSize(c.records, i, c.count));
        EXPECT_EQ(sizes, c.sizes) << c.records << " over " << c.count;
    }
}

TEST(SplitList, GivesShardsThatReadAsTheListsHostsInOrder)
{
    // The first list has six records, one over two lines and one with an empty host, so cutting at
    // line feeds would give wrong shards. Seven shards leave one without a record, and the empty
    // list leaves them all so.
    const std::string lists[] = {
        "a.example,1\r\n\r\n\"b.example\",\"two\r\nlines\"\r\n  c.example ,3\n\"d,x\",4\n\"\",5\n e.example,6",
        "one.example\n\n \ntwo.example\n",
        "",
    };
    for (const std::string& list : lists) {
        for (std::size_t count : {1u, 2u, 3u, 7u}) {
            // A new directory for each count, since a split refuses to write over shards that are
            // there.
            TempDir dir;
            const std::string path = dir.write("list.csv", list).string();
            auto shards = splitList(path, count, (dir.path() / "shards").string());
            ASSERT_TRUE(shards) << shards.error().text();
            ASSERT_EQ(shards->size(), count);
            std::vector<std::string> hosts;
            for (const std::string& shard : *shards) {
                const auto part = hostsOf(shard);
                hosts.insert(hosts.end(), part.begin(), part.end());
            }
            EXPECT_EQ(hosts, hostsOf(path)) << list << "\nin " << count;
        }
    }
}

TEST(SplitList, RefusesWhatTheToolRefusesBeforeWritingAnyShard)
{
    TempDir dir;
    const auto shards = dir.path() / "shards";
    // The first record is good and only the second is bad, so a split that checked records while
    // writing would already have left a shard behind.
    const std::string path = dir.write("list.csv", "a.example\nb c.example\n").string();
    auto split = splitList(path, 2, shards.string());
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().text(),
              "can't read CSV list: can't process URL: parse \"https://b c.example\": invalid character \" \" in host name");
    EXPECT_FALSE(std::filesystem::exists(shards));

    split = splitList((dir.path() / "missing.csv").string(), 2, shards.string());
    ASSERT_FALSE(split);
    EXPECT_TRUE(split.error().text().starts_with("can't read CSV list: can't open the file '")) << split.error().text();
}

TEST(SplitList, NeverReplacesAShard)
{
    TempDir dir;
    const std::string path = dir.write("list.csv", "a.example\nb.example\n").string();
    const std::string shards = (dir.path() / "shards").string();
    ASSERT_TRUE(splitList(path, 2, shards));
    auto again = splitList(path, 2, shards);
    ASSERT_FALSE(again);
    // In the system's own form: with a backslash on Windows.
    const std::string shard = (dir.path() / "shards" / "shard-1.csv").string();
    EXPECT_EQ(again.error().text(), "can't write shard '" + shard + "': create " + shard + ": file exists");
    EXPECT_EQ(hostsOf(shard), std::vector<std::string>{"a.example"});
}

}  // namespace
}  // namespace ovelund
