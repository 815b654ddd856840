/*
 * Turns the words of the command line into one command value or an error, without opening any of
 * the files named. parseReportCommand() deals with help and an empty line, then picks a parser by
 * the first word and gives it the words after that. Each parser checks how many words it got and
 * keeps what it needs as strings of its own.
 */
#include "report_tool/report_command_line.h"

#include "app/command_line.h"
#include "base/parse_int.h"
#include "base/quote.h"
#include "report_tool/report_reader.h"

namespace ovelund {

namespace {

using Words = std::span<const std::string_view>;

std::vector<std::string> texts(Words words) { return {words.begin(), words.end()}; }

Result<ReportCommand> parseSplit(Words rest)
{
    if (rest.size() != 3) return fail("split takes a shard count, a list and a directory");
    auto count = parseInt(rest[0]);
    // Text that is no number and a number below 1 get the same message. The lower bound also keeps
    // the cast below from wrapping a negative count, and shardSize() from dividing by zero.
    if (!count || *count < 1) return fail("split: the shard count " + quote(rest[0]) + " is not a number from 1 up");
    return SplitCommand{static_cast<std::size_t>(*count), std::string(rest[1]), std::string(rest[2])};
}

Result<ReportCommand> parseMerge(Words rest)
{
    if (rest.empty()) return fail("merge takes one or more reports");
    return MergeCommand{texts(rest)};
}

Result<ReportCommand> parseRetry(Words rest)
{
    if (rest.empty()) return fail("retry takes a report and optionally status words");
    // The first word is the report and the others are statuses; with the report alone, subspan(1)
    // is empty.
    RetryCommand command{std::string(rest[0]), texts(rest.subspan(1))};
    for (const std::string& status : command.statuses) {
        if (!isStatusWord(status)) {
            return fail("retry: " + quote(status) + " is no status word (ERROR, UNCHECKED, UNDEFINED, UNRESOLVED)");
        }
    }
    // The defaults stand in only when no status was given. Words that are given replace them: with
    // UNDEFINED alone, ERROR rows are not selected.
    if (command.statuses.empty()) command.statuses = {"ERROR", "UNCHECKED"};
    return command;
}

Result<ReportCommand> parseReplace(Words rest)
{
    // The first report is the one to be changed, so at least one more must follow it.
    if (rest.size() < 2) return fail("replace takes a report and one or more reports of its retried rows");
    return ReplaceCommand{std::string(rest[0]), texts(rest.subspan(1))};
}

Result<ReportCommand> parseUnchecked(Words rest)
{
    if (rest.size() != 1) return fail("unchecked takes one list");
    return UncheckedCommand{std::string(rest[0])};
}

}  // namespace

Result<ReportCommand> parseReportCommand(Words arguments)
{
    // Help comes first, so that "help split" gives the help and not an error. The size test must
    // stay ahead of arguments[0], which an empty span does not have.
    if (isHelpRequest(arguments) || (!arguments.empty() && arguments[0] == "help")) return HelpCommand{};
    if (arguments.empty()) return fail("no command given: split, merge, retry, replace or unchecked (--help tells more)");
    const std::string_view command = arguments[0];
    // The command word is dropped here, so the parsers count only what follows: "split 4 hosts.csv
    // out" leaves three words. The check for an empty line above makes subspan(1) valid.
    const Words rest = arguments.subspan(1);
    // Words are matched exactly, case included, so "Split" is an unknown command. A new command
    // needs its branch here, its name in both error messages and its entry in reportUsage().
    if (command == "split") return parseSplit(rest);
    if (command == "merge") return parseMerge(rest);
    if (command == "retry") return parseRetry(rest);
    if (command == "replace") return parseReplace(rest);
    if (command == "unchecked") return parseUnchecked(rest);
    return fail("unknown command " + quote(command) + ": split, merge, retry, replace or unchecked (--help tells more)");
}

std::string reportUsage(std::string_view programName)
{
    // A string rather than a view, since the text below is joined with +.
    const std::string name(programName);
    return "Usage: " + name + " COMMAND ARGUMENTS\n"
           "\n"
           "Cuts a domain list into shards for runs on several machines, and puts\n"
           "their reports together into one that reads like a single run's.\n"
           "\n"
           "  " + name + " split N LIST DIRECTORY\n"
           "      Writes N lists DIRECTORY/shard-1.csv ... by records, in list order,\n"
           "      and prints their paths.\n"
           "  " + name + " merge REPORT... > REPORT\n"
           "      One report of every row of the reports, in report order.\n"
           "  " + name + " retry REPORT [STATUS...] > LIST\n"
           "      A list of the hosts of the rows with these outcomes\n"
           "      (default: ERROR UNCHECKED).\n"
           "  " + name + " replace REPORT RETRIED... > REPORT\n"
           "      The report with the retried rows in place of the rows they retried.\n"
           "  " + name + " unchecked LIST > REPORT\n"
           "      The report of a run over LIST stopped before it began: every row\n"
           "      UNCHECKED, for a shard that never ran.\n"
           "\n"
           "Errors: one line \"ERROR: ...\" on standard error, exit status 1.\n";
}

}  // namespace ovelund
