#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/recent_rate.h"
#include "base/cancellation_signal.h"
#include "base/row_log.h"

namespace ovelund {

// The status line kept below the log on a terminal while the lookups run:
// rows done of the total, the rate, the time left and the count of each
// outcome. A timer thread of its own draws it anew at most ten times a
// second, at the terminal's width of the moment; the rows only add to
// relaxed counters as their lines are logged. It goes when the object does.
class ProgressLine {
public:
    // A line for a run over `total` rows, or none when standard error is no
    // terminal that can take one (not a terminal, TERM unset or "dumb"):
    // then the log stays exactly as it is without.
    static std::unique_ptr<ProgressLine> onTerminal(std::uint64_t total, const CancellationSignal& cancellation);

    ProgressLine(std::uint64_t total, const CancellationSignal& cancellation);
    // Stops the timer, erases the line and stops the counting. Only once no
    // row is being logged any more.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void redraw();
    void redrawUntilStopped();

    const std::uint64_t total_;
    const CancellationSignal& cancellation_;
    RowOutcomeCounts counts_;
    RecentRate rate_;
    std::string shown_;

    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopped_ = false;
    std::thread timer_;
};

}  // namespace ovelund
