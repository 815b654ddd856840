#pragma once

#include <string_view>

namespace ovelund {

// Writes one message to standard error as one whole line: a newline is added
// unless the message ends with one, and lines of different threads never mix.
void logLine(std::string_view message);

// A line kept below the log lines on a terminal, such as a status line:
// drawn, or drawn anew with another text, by showLogFooter. While one is
// shown, each log line goes out in one write that erases it, writes the line
// and draws it again, so the lines stay whole and in their order. The text
// is one line that fits the terminal's width; it is only ever given to a
// terminal.
void showLogFooter(std::string_view text);

// Erases the footer, if one is shown, and goes back to plain lines.
void removeLogFooter();

}  // namespace ovelund
