#include "app/progress_line.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "app/progress_text.h"
#include "base/log.h"
#include "base/terminal.h"

namespace ovelund {

namespace {

using namespace std::chrono_literals;

constexpr auto redrawInterval = 100ms;
constexpr auto rateWindow = 5s;
// When the terminal tells no width.
constexpr std::size_t assumedColumns = 80;

}  // namespace

std::unique_ptr<ProgressLine> ProgressLine::onTerminal(std::uint64_t total, const CancellationSignal& cancellation)
{
    if (total == 0 || !standardErrorTakesStatusLine()) return nullptr;
    return std::make_unique<ProgressLine>(total, cancellation);
}

ProgressLine::ProgressLine(std::uint64_t total, const CancellationSignal& cancellation)
    : total_(total), cancellation_(cancellation), rate_(rateWindow)
{
    countRowsInto(&counts_);
    redraw();
    try {
        timer_ = std::thread([this] { redrawUntilStopped(); });
    } catch (const std::system_error&) {
        // No thread to spare: no line, as without a terminal.
        removeLogFooter();
        countRowsInto(nullptr);
    }
}

ProgressLine::~ProgressLine()
{
    {
        const std::lock_guard lock(stopMutex_);
        stopped_ = true;
    }
    stopWake_.notify_one();
    if (timer_.joinable()) timer_.join();
    removeLogFooter();
    countRowsInto(nullptr);
}

void ProgressLine::redrawUntilStopped()
{
    std::unique_lock lock(stopMutex_);
    while (!stopWake_.wait_for(lock, redrawInterval, [this] { return stopped_; })) redraw();
}

void ProgressLine::redraw()
{
    ProgressFigures figures{
        .total = total_,
        .found = counts_.of(RowOutcome::found),
        .unresolved = counts_.of(RowOutcome::unresolved),
        .undefined = counts_.of(RowOutcome::undefined),
        .error = counts_.of(RowOutcome::error),
        .rowsPerSecond = std::nullopt,
        .stopping = cancellation_.isSet(),
    };
    rate_.add(RecentRate::Clock::now(), figures.done());
    figures.rowsPerSecond = rate_.perSecond();

    // One column short of the width: a line that filled it would leave the
    // cursor past the last column, where terminals differ on what comes next.
    const std::size_t columns = standardErrorColumns();
    std::string text = progressText(figures, (columns == 0 ? assumedColumns : columns) - 1);
    if (text == shown_) return;
    shown_ = std::move(text);
    showLogFooter(shown_);
}

}  // namespace ovelund
