#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// Text from outside the program (the list, the network, the command line) as
// it may stand inside a log line: what a terminal would act on instead of
// showing, or take as a line break, is written as an escape, the way quote()
// writes it ("\n", "\x1b", "\u0085"). That is C0 controls and DEL; C1
// controls (U+0080 to U+009F), which some terminals obey in UTF-8 too; bytes
// that are not valid UTF-8, as a raw 0x9B is CSI on a terminal that reads
// bytes alone; the line and paragraph separators; and the format characters
// (Unicode category Cf), invisible ones such as zero-width spaces and the
// byte-order mark, which make one host look like another, and the
// bidirectional controls, which reorder what the line shows. Everything else
// stays as it is, backslashes too: a name or an error text that holds none of
// these (error texts quote outside data with quote()) comes out unchanged.
// The log is for reading; the report keeps the exact bytes.
std::string logText(std::string_view text);

}  // namespace ovelund
