#include "app/command_line.h"

#include <array>
#include <cstdint>

#include "app/resolver_address.h"
#include "base/log.h"
#include "base/parse_int.h"
#include "base/path_clean.h"

namespace ovelund {

namespace {

bool hasOption(std::string_view argument, std::string_view option)
{
    return argument.size() > option.size() && argument.starts_with(option);
}

// Seconds to nanoseconds; values beyond the 64-bit range wrap around rather
// than overflow, which keeps every input well defined.
std::int64_t secondsToNanoseconds(std::int64_t seconds)
{
    const auto product = static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(nanosecondsPerSecond);
    return static_cast<std::int64_t>(product);
}

Status handleArg(std::string_view argument, Settings& settings)
{
    if (argument.empty()) return fail("invalid argument \"\": an empty argument names nothing");

    if (argument.front() == '@') {
        auto resolver = processDNSAddr(argument);
        if (!resolver) return std::unexpected(resolver.error());
        settings.resolver = std::move(*resolver);
    } else if (argument == "+4" || argument == "+6") {
        settings.ipVersion = argument == "+4" ? 4 : 6;
    } else if (hasOption(argument, "-t")) {
        auto seconds = parseInt(argument.substr(2));
        if (!seconds) return std::unexpected(seconds.error());
        settings.timeout = secondsToNanoseconds(*seconds);
    } else if (hasOption(argument, "-p")) {
        auto threads = parseInt(argument.substr(2));
        if (!threads) return std::unexpected(threads.error());
        // Lookups need at least one slot; fewer would start nothing at all.
        if (*threads < 1) {
            return fail("invalid number of threads " + std::to_string(*threads) + ": at least 1 is needed");
        }
        settings.threads = *threads;
    } else {
        settings.list = cleanPath(argument);
    }
    return {};
}

}  // namespace

bool isHelpRequest(Arguments arguments)
{
    static constexpr std::array<std::string_view, 5> helpWords{"?", "-?", "-h", "-help", "--help"};
    if (arguments.empty()) return false;
    for (auto word : helpWords) {
        if (arguments.front() == word) return true;
    }
    return false;
}

void showHelp(std::string_view programName)
{
    const std::string name{programName};
    logLine("\t" + std::string{programTitle} + " v" OVELUND_VERSION " by Quorl\n\n");
    logLine("\tUSAGE: " + name + " +<IPv> @<RESOLVER> -t<TIMEOUTSEC> -p<THREADSNUM> <LIST>\n");
    logLine("\tEXAMPLE: " + name + " +6 @" + std::string{exampleResolverHost} + " \"domains.csv\" -t2 -p20\n");
}

Status handleArgs(Arguments arguments, Settings& settings)
{
    for (auto argument : arguments) {
        if (auto handled = handleArg(argument, settings); !handled) return handled;
    }
    return {};
}

std::string programFileName(std::string_view startPath)
{
#ifdef _WIN32
    auto separator = startPath.find_last_of("/\\");
#else
    auto separator = startPath.rfind('/');
#endif
    return std::string{separator == std::string_view::npos ? startPath : startPath.substr(separator + 1)};
}

}  // namespace ovelund
