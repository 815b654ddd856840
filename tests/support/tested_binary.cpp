#include "support/tested_binary.h"

#include <algorithm>
#include <cstdlib>

namespace ovelund::testing {
namespace {

std::string settingOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string ovelundBinary() { return settingOr("OVELUND_TEST_BINARY", OVELUND_BINARY); }

std::string builtOvelundBinary() { return OVELUND_BINARY; }

std::string reportToolBinary() { return settingOr("OVELUND_TEST_REPORT_BINARY", OVELUND_REPORT_BINARY); }

bool drivesWindowsUnderWine() { return settingOr("OVELUND_TEST_BINARY_KIND", "native") == "windows-under-wine"; }

std::string shownProgramName(std::string_view name)
{
    return std::string(name) + (drivesWindowsUnderWine() ? ".exe" : "");
}

std::string closedUdpPortCause() { return drivesWindowsUnderWine() ? "timed out" : "connection refused"; }

std::string shownPath(std::string_view path)
{
    std::string shown(path);
    if (drivesWindowsUnderWine()) std::ranges::replace(shown, '/', '\\');
    return shown;
}

}  // namespace ovelund::testing
