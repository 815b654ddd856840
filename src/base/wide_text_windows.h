#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// Windows' wide (UTF-16) text and the UTF-8 that the program carries inside.
// A sequence that is not valid becomes U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace ovelund
