#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace ovelund {

struct HelpCommand {};

struct SplitCommand {
    std::size_t count = 0;
    std::string list;
    std::string directory;
};

struct MergeCommand {
    std::vector<std::string> reports;
};

struct RetryCommand {
    std::string report;
    std::vector<std::string> statuses;  // "ERROR" and "UNCHECKED" unless given
};

struct UncheckedCommand {
    std::string list;
};

struct ReplaceCommand {
    std::string report;
    std::vector<std::string> retried;
};

using ReportCommand =
    std::variant<HelpCommand, SplitCommand, MergeCommand, RetryCommand, ReplaceCommand, UncheckedCommand>;

// The command the arguments after the program's name ask for. Errors say
// what is wrong in one line.
Result<ReportCommand> parseReportCommand(std::span<const std::string_view> arguments);

// The usage text; `programName` is the file name the program was started by.
std::string reportUsage(std::string_view programName);

}  // namespace ovelund
