#include "support/run_checks.h"

#include <algorithm>

#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund::testing {
namespace {

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += "\n  [" + line + "]";
    return text;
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

::testing::AssertionResult ranToTheEnd(const ProcessOutcome& outcome, const std::filesystem::path& directory,
                                       std::vector<std::string> lookupLines, std::vector<std::string> rows)
{
    if (outcome.signal != 0 || outcome.exitStatus != 0) {
        return ::testing::AssertionFailure() << "exit status " << outcome.exitStatus << ", signal " << outcome.signal
                                             << "; standard error:\n" << outcome.standardError;
    }
    if (!outcome.standardOutput.empty())
        return ::testing::AssertionFailure() << "standard output holds: " << outcome.standardOutput;

    const auto lines = splitLines(outcome.standardError);
    const auto count = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.starts_with("URLs in list: "); });
    if (count == lines.end() || !lines.back().starts_with("All done in ") || !outcome.standardError.ends_with('\n'))
        return ::testing::AssertionFailure() << "no count or no last line in:\n" << outcome.standardError;
    std::vector<std::string> logged(count + 1, lines.end() - 1);
    std::sort(logged.begin(), logged.end());
    std::sort(lookupLines.begin(), lookupLines.end());
    if (logged != lookupLines) {
        return ::testing::AssertionFailure() << "lookup lines:" << listed(logged) << "\nexpected:" << listed(lookupLines);
    }

    const auto reports = reportFiles(directory);
    if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
    const std::string report = readFile(reports[0]);
    constexpr std::string_view header = "ASN;Domain\n";
    if (!report.starts_with(header) || !report.ends_with('\n'))
        return ::testing::AssertionFailure() << "report:\n" << report;
    auto written = splitLines(std::string_view(report).substr(header.size()));
    const auto disorder = std::adjacent_find(written.begin(), written.end(), [](const auto& a, const auto& b) {
        return outcomeOf(a) > outcomeOf(b);  // std::string_view compares bytes as unsigned
    });
    if (disorder != written.end())
        return ::testing::AssertionFailure() << "report out of order at [" << *disorder << "]:\n" << report;
    std::sort(written.begin(), written.end());
    std::sort(rows.begin(), rows.end());
    if (written != rows) return ::testing::AssertionFailure() << "report rows:" << listed(written) << "\nexpected:" << listed(rows);
    return ::testing::AssertionSuccess();
}

}  // namespace ovelund::testing
