#include "report_tool/report_commands.h"

#include "files/list_reader.h"
#include "files/report_rows.h"
#include "report_tool/list_split.h"
#include "report_tool/output_files.h"
#include "report_tool/report_reader.h"
#include "report_tool/report_retry.h"

namespace ovelund {

namespace {

// Every row of the reports, one after the other.
Result<EntryList> readReports(const std::vector<std::string>& paths)
{
    EntryList rows;
    for (const std::string& path : paths) {
        auto report = readReport(path);
        if (!report) return std::unexpected(report.error());
        for (std::size_t index = 0; index < report->size(); ++index) {
            auto appended = rows.append(report->url(index));
            if (!appended) return fail("can't read report '" + path + "'", appended.error());
            rows.setAsn(rows.size() - 1, report->asn(index));
        }
    }
    return rows;
}

Status writeToStandardOutput(const EntryList& report)
{
    auto output = openStandardOutput();
    if (!output) return std::unexpected(output.error());
    return writeReport(*output, report);
}

Status writeToStandardOutput(std::string_view text)
{
    auto output = openStandardOutput();
    if (!output) return std::unexpected(output.error());
    if (auto written = output->write(text); !written) return written;
    return output->close();
}

}  // namespace

Status runSplit(const SplitCommand& command)
{
    auto shards = splitList(command.list, command.count, command.directory);
    if (!shards) return std::unexpected(shards.error());
    std::string paths;
    for (const std::string& shard : *shards) paths += shard + "\n";
    return writeToStandardOutput(paths);
}

Status runMerge(const MergeCommand& command)
{
    // Written in report order: the reports of a list's shards, given in
    // shard order, merge into the report of one run over the list.
    auto rows = readReports(command.reports);
    if (!rows) return std::unexpected(rows.error());
    return writeToStandardOutput(*rows);
}

Status runRetry(const RetryCommand& command)
{
    auto report = readReport(command.report);
    if (!report) return std::unexpected(report.error());
    auto list = retryList(*report, command.statuses);
    if (!list) return fail("can't write the list of '" + command.report + "'", list.error());
    return writeToStandardOutput(std::string_view(*list));
}

Status runReplace(const ReplaceCommand& command)
{
    auto report = readReport(command.report);
    if (!report) return std::unexpected(report.error());
    auto retried = readReports(command.retried);
    if (!retried) return std::unexpected(retried.error());
    auto replaced = replaceRetried(std::move(*report), *retried);
    if (!replaced) return fail("can't replace rows of '" + command.report + "'", replaced.error());
    return writeToStandardOutput(*replaced);
}

Status runUnchecked(const UncheckedCommand& command)
{
    auto entries = readCSV(command.list);
    if (!entries) return fail("can't read CSV list", entries.error());
    return writeToStandardOutput(*entries);
}

}  // namespace ovelund
