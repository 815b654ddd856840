#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/error.h"

namespace ovelund {

// The arguments after the program's name.
using Arguments = std::span<const std::string_view>;

// True when the first argument asks for help: "?", "-?", "-h", "-help", "--help".
bool isHelpRequest(Arguments arguments);

// Writes the usage text; `programName` is the file name the program was started by.
void showHelp(std::string_view programName);

// Applies every argument to the settings in order, later ones overriding
// earlier ones; stops at the first argument that fails and returns its error.
Status handleArgs(Arguments arguments, Settings& settings);

// The last element of the path the program was started by.
std::string programFileName(std::string_view startPath);

}  // namespace ovelund
