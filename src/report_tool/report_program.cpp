#include "report_tool/report_program.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "app/command_line.h"
#include "base/log.h"
#include "base/log_text.h"
#include "report_tool/report_commands.h"

namespace ovelund {

namespace {

Status run(const ReportCommand& command, std::string_view programName)
{
    return std::visit(
        [&](const auto& chosen) -> Status {
            using Chosen = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Chosen, HelpCommand>) {
                logLine(reportUsage(programName));
                return {};
            } else if constexpr (std::is_same_v<Chosen, SplitCommand>) {
                return runSplit(chosen);
            } else if constexpr (std::is_same_v<Chosen, MergeCommand>) {
                return runMerge(chosen);
            } else if constexpr (std::is_same_v<Chosen, RetryCommand>) {
                return runRetry(chosen);
            } else if constexpr (std::is_same_v<Chosen, ReplaceCommand>) {
                return runReplace(chosen);
            } else {
                return runUnchecked(chosen);
            }
        },
        command);
}

}  // namespace

int runReportProgram(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string programName = programFileName(argc > 0 ? argv[0] : "ovelund-report");
    auto command = parseReportCommand(arguments);
    Status done = command ? run(*command, programName) : Status(std::unexpected(command.error()));
    if (done) return 0;
    logLine("ERROR: " + logText(done.error().text()));
    return 1;
}

}  // namespace ovelund
