#include "support/run_checks.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund::testing {
namespace {

constexpr std::size_t shownAtMost = 10;

// What one sorted list holds beyond the other, sorted too, for the failure
// message: the first few lines of either side and how many there are.
std::string difference(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    std::vector<std::string> extra;
    std::vector<std::string> missing;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::string text;
    for (const auto& [title, lines] : {std::pair{"unexpected", &extra}, std::pair{"missing", &missing}}) {
        text += "\n" + std::to_string(lines->size()) + " " + title + ":";
        for (std::size_t i = 0; i < std::min(lines->size(), shownAtMost); ++i) text += "\n  [" + (*lines)[i] + "]";
        if (lines->size() > shownAtMost) text += "\n  ...";
    }
    return text;
}

// A long output shown by its ends.
std::string excerpt(const std::string& text)
{
    constexpr std::size_t end = 3000;
    if (text.size() <= 2 * end) return text;
    return text.substr(0, end) + "\n...\n" + text.substr(text.size() - end);
}

std::string_view outcomeOf(std::string_view row) { return row.substr(0, row.find(';')); }

}  // namespace

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

ProcessOutcome withCausesCut(ProcessOutcome outcome, std::string_view host, std::string_view causeStart)
{
    const std::string quoted = "'" + std::string(host) + "'";
    const std::string start = "Can't finish DNS lookup for " + quoted + ": can't resolve " + quoted + ": " +
                              std::string(causeStart);
    std::string cut;
    for (const std::string& line : splitLines(outcome.standardError))
        cut += (line.starts_with(start) ? start : line) + "\n";
    // A text that does not end in a line feed keeps that for ranToTheEnd.
    if (!outcome.standardError.ends_with('\n') && !cut.empty()) cut.pop_back();
    outcome.standardError = std::move(cut);
    return outcome;
}

::testing::AssertionResult ranToTheEnd(const ProcessOutcome& outcome, const std::filesystem::path& directory,
                                       std::vector<std::string> lookupLines, std::vector<std::string> rows)
{
    if (outcome.signal != 0 || outcome.exitStatus != 0) {
        return ::testing::AssertionFailure() << "exit status " << outcome.exitStatus << ", signal " << outcome.signal
                                             << "; standard error:\n" << excerpt(outcome.standardError);
    }
    if (!outcome.standardOutput.empty())
        return ::testing::AssertionFailure() << "standard output holds: " << outcome.standardOutput;

    const auto lines = splitLines(outcome.standardError);
    const auto count = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.starts_with("URLs in list: "); });
    if (count == lines.end() || !lines.back().starts_with("All done in ") || !outcome.standardError.ends_with('\n'))
        return ::testing::AssertionFailure() << "no count or no last line in:\n" << excerpt(outcome.standardError);
    std::vector<std::string> logged(count + 1, lines.end() - 1);
    std::sort(logged.begin(), logged.end());
    std::sort(lookupLines.begin(), lookupLines.end());
    if (logged != lookupLines) {
        return ::testing::AssertionFailure() << "lookup lines differ:" << difference(logged, lookupLines);
    }

    const auto reports = reportFiles(directory);
    if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
    return reportHolds(readFile(reports[0]), std::move(rows));
}

::testing::AssertionResult reportHolds(const std::string& report, std::vector<std::string> rows)
{
    constexpr std::string_view header = "ASN;Domain\n";
    if (!report.starts_with(header) || !report.ends_with('\n'))
        return ::testing::AssertionFailure() << "report:\n" << excerpt(report);
    auto written = splitLines(std::string_view(report).substr(header.size()));
    const auto disorder = std::adjacent_find(written.begin(), written.end(), [](const auto& a, const auto& b) {
        return outcomeOf(a) > outcomeOf(b);  // std::string_view compares bytes as unsigned
    });
    if (disorder != written.end())
        return ::testing::AssertionFailure() << "report out of order at [" << *disorder << "]:\n" << excerpt(report);
    std::sort(written.begin(), written.end());
    std::sort(rows.begin(), rows.end());
    if (written != rows) return ::testing::AssertionFailure() << "report rows differ:" << difference(written, rows);
    return ::testing::AssertionSuccess();
}

}  // namespace ovelund::testing
