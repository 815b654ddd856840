#pragma once

#include <string_view>
#include <thread>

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

// While one lives, and standard error is no terminal, log lines are gathered
// in memory and written in large pieces instead of a write each: at least
// every 100 ms, as soon as 64 KiB wait, on flushLog and when it goes. Lines
// stay whole and in the order in which they were logged. On a terminal it
// does nothing: each line goes out at once, as the footer needs. One at a
// time, ended once no other thread logs any more.
class GatheredLog {
public:
    GatheredLog();
    ~GatheredLog();
    GatheredLog(const GatheredLog&) = delete;
    GatheredLog& operator=(const GatheredLog&) = delete;

private:
    std::thread flusher_;
};

// Writes every gathered line now: for a way out that skips the destructors.
void flushLog();

}  // namespace ovelund
