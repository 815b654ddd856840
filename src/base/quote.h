#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// The text in double quotes, with double quotes and backslashes escaped by a
// backslash and unprintable characters (controls, invalid UTF-8) written as
// escapes: \a \b \f \n \r \t \v, \xHH for other bytes, \uHHHH for code points
// from U+0080 to U+009F, spaces other than U+0020, the format characters
// (Unicode category Cf), the line and paragraph separators and private-use
// code points.
std::string quote(std::string_view text);

}  // namespace ovelund
