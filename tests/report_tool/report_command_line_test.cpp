/*
 * Checks how the report tool's arguments become one command value, a variant with an alternative
 * for each command, and which one-line message refuses bad ones. The arguments start at the
 * command word, with no program name before it. Accepted commands are checked field by field;
 * refusals are compared as whole messages, so new wording or a new command in the list of names
 * has to be carried over here.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "report_tool/report_command_line.h"

namespace ovelund {
namespace {

// Taking a vector lets a test write the arguments as a braced list. The views in it point to
// string literals, which outlive the call.
Result<ReportCommand> parse(std::vector<std::string_view> arguments) { return parseReportCommand(arguments); }

TEST(ReportCommandLine, ReadsEachCommandsArguments)
{
    auto split = parse({"split", "3", "list.csv", "out"});
    ASSERT_TRUE(split) << split.error().text();
    // std::get throws if the parser chose another command, which gtest reports as a failure of
    // this test. The reference points into the result, so that must stay alive while the fields
    // are read.
    const auto& shards = std::get<SplitCommand>(*split);
    EXPECT_EQ(shards.count, 3u);
    EXPECT_EQ(shards.list, "list.csv");
    EXPECT_EQ(shards.directory, "out");

    auto merge = parse({"merge", "a.csv", "b.csv"});
    ASSERT_TRUE(merge);
    EXPECT_EQ(std::get<MergeCommand>(*merge).reports, (std::vector<std::string>{"a.csv", "b.csv"}));

    auto retry = parse({"retry", "r.csv"});
    ASSERT_TRUE(retry);
    EXPECT_EQ(std::get<RetryCommand>(*retry).report, "r.csv");
    // With no status words given, these two stand in. Words that are given take their place and
    // are not added to them, as the next call shows with UNRESOLVED alone.
    EXPECT_EQ(std::get<RetryCommand>(*retry).statuses, (std::vector<std::string>{"ERROR", "UNCHECKED"}));
    retry = parse({"retry", "r.csv", "UNRESOLVED"});
    ASSERT_TRUE(retry);
    EXPECT_EQ(std::get<RetryCommand>(*retry).statuses, std::vector<std::string>{"UNRESOLVED"});

    auto replace = parse({"replace", "r.csv", "x.csv", "y.csv"});
    ASSERT_TRUE(replace);
    EXPECT_EQ(std::get<ReplaceCommand>(*replace).report, "r.csv");
    EXPECT_EQ(std::get<ReplaceCommand>(*replace).retried, (std::vector<std::string>{"x.csv", "y.csv"}));

    auto unchecked = parse({"unchecked", "shard-2.csv"});
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(std::get<UncheckedCommand>(*unchecked).list, "shard-2.csv");

    for (std::string_view help : {"--help", "-h", "help", "?"}) {
        // Help wins over whatever follows it: "merge" without reports would be refused as a
        // command of its own.
        auto asked = parse({help, "merge"});
        ASSERT_TRUE(asked) << help;
        EXPECT_TRUE(std::holds_alternative<HelpCommand>(*asked)) << help;
    }
}

TEST(ReportCommandLine, RefusesBadArgumentsInOneLine)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view error;
    };
    // Status words are matched by case, so "error" is refused, and an AS number is no status to
    // retry by, though it can stand in the same column of a report. A count of zero, a negative
    // one and a word all get the same message, which quotes the argument as given.
    const Case cases[] = {
        {{}, "no command given: split, merge, retry, replace or unchecked (--help tells more)"},
        {{"join", "a.csv"}, "unknown command \"join\": split, merge, retry, replace or unchecked (--help tells more)"},
        {{"split", "2", "list.csv"}, "split takes a shard count, a list and a directory"},
        {{"split", "0", "list.csv", "out"}, "split: the shard count \"0\" is not a number from 1 up"},
        {{"split", "-1", "list.csv", "out"}, "split: the shard count \"-1\" is not a number from 1 up"},
        {{"split", "two", "list.csv", "out"}, "split: the shard count \"two\" is not a number from 1 up"},
        {{"merge"}, "merge takes one or more reports"},
        {{"retry"}, "retry takes a report and optionally status words"},
        {{"retry", "r.csv", "error"}, "retry: \"error\" is no status word (ERROR, UNCHECKED, UNDEFINED, UNRESOLVED)"},
        {{"retry", "r.csv", "AS1"}, "retry: \"AS1\" is no status word (ERROR, UNCHECKED, UNDEFINED, UNRESOLVED)"},
        {{"replace", "r.csv"}, "replace takes a report and one or more reports of its retried rows"},
        {{"unchecked"}, "unchecked takes one list"},
        {{"unchecked", "a.csv", "b.csv"}, "unchecked takes one list"},
    };
    for (const Case& c : cases) {
        auto parsed = parseReportCommand(c.arguments);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

}  // namespace
}  // namespace ovelund
