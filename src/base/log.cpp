#include "base/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "base/log_output.h"
#include "base/terminal.h"

namespace ovelund {

namespace {

using namespace std::chrono_literals;

// The footer is drawn with the cursor left at its first column, and erased
// from there to the end of the screen: a terminal that rewraps its lines when
// the window narrows keeps the cursor at the start of the rewrapped footer,
// so every row that it came to fill is erased too.
constexpr std::string_view eraseFooter = "\r\x1b[J";
constexpr std::string_view backToStart = "\r";

// Gathered lines go out this often at the least, and as soon as this many
// bytes wait; a logger waits while the most are waiting, so a reader that
// cannot keep up slows the run as it does without gathering, instead of
// growing the buffer without end.
constexpr auto flushInterval = 100ms;
constexpr std::size_t flushBytes = 64 * 1024;
constexpr std::size_t mostGatheredBytes = 4 * 1024 * 1024;

// Held shared by lines written at once, in parallel; exclusively by every
// other write: footers, lines while a footer is shown, gathered lines.
std::shared_mutex writing;
// Both change only under an exclusive lock of `writing`.
std::atomic<bool> footerShown{false};
std::string footer;
// The gathered bytes being written; under an exclusive lock of `writing`.
std::string writingNow;

std::mutex gatheredMutex;
std::condition_variable flushWake;
std::condition_variable roomMade;
// Changes under `gatheredMutex` and an exclusive lock of `writing`.
std::atomic<bool> gathering{false};
// The rest under `gatheredMutex`.
std::string gathered;
bool flushAsked = false;
bool flusherStopping = false;

// In pieces that each end at a line end and take whole, so lines stay whole
// when others write to the same pipe; a line longer than a piece alone.
void writeWholeLines(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t size = bytes.size();
        if (size > wholeWriteBytes) {
            std::size_t end = bytes.rfind('\n', wholeWriteBytes - 1);
            if (end == std::string_view::npos) end = bytes.find('\n');
            size = end == std::string_view::npos ? bytes.size() : end + 1;
        }
        writeStandardError(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
}

// With `writing` held exclusively: so no line logged after them can go first.
void writeGathered()
{
    {
        std::lock_guard lock(gatheredMutex);
        if (gathered.empty()) return;
        writingNow.swap(gathered);
        flushAsked = false;
    }
    roomMade.notify_all();
    writeWholeLines(writingNow);
    writingNow.clear();
    // What a very long line made it grow to is not kept for the run.
    if (writingNow.capacity() > mostGatheredBytes) writingNow.shrink_to_fit();
}

// The loops' threads log a line a row and hold the lock for an append:
// when one finds it taken, the holder is about done, and going to sleep at
// once (as std::mutex does) would hold up that thread's lookups for a
// wake-up that takes far longer than the append.
std::unique_lock<std::mutex> lockGathered()
{
    constexpr int spins = 200;
    for (int spin = 0; spin < spins; ++spin) {
        if (gatheredMutex.try_lock()) return std::unique_lock(gatheredMutex, std::adopt_lock);
    }
    return std::unique_lock(gatheredMutex);
}

// Adds the line to the gathered ones, if lines are gathered now.
bool gather(std::string_view message)
{
    if (!gathering.load(std::memory_order_relaxed)) return false;
    std::unique_lock lock = lockGathered();
    roomMade.wait(lock, [] { return gathered.size() < mostGatheredBytes || !gathering.load(std::memory_order_relaxed); });
    if (!gathering.load(std::memory_order_relaxed)) return false;
    gathered += message;
    if (message.empty() || message.back() != '\n') gathered += '\n';
    if (gathered.size() >= flushBytes && !flushAsked) {
        flushAsked = true;
        flushWake.notify_one();
    }
    return true;
}

}  // namespace

void logLine(std::string_view message)
{
    if (gather(message)) return;
    std::string line{message};
    if (line.empty() || line.back() != '\n') line += '\n';

    // One write keeps a line whole: files and terminals take a write in one
    // piece, pipes do so up to wholeWriteBytes. Lines of that size go out in
    // parallel, without waiting on each other; a longer line, which a pipe
    // may take in pieces, waits until it is the only one being written. So
    // does every line while a footer is shown, since each one redraws it.
    if (line.size() <= wholeWriteBytes && !footerShown.load(std::memory_order_relaxed)) {
        std::shared_lock lock(writing);
        if (!footerShown.load(std::memory_order_relaxed)) return writeStandardError(line);
    }
    std::unique_lock lock(writing);
    if (footerShown.load(std::memory_order_relaxed)) {
        writeStandardError(std::string{eraseFooter} + line + footer + std::string{backToStart});
    } else {
        writeStandardError(line);
    }
}

void flushLog()
{
    std::unique_lock lock(writing);
    writeGathered();
}

void showLogFooter(std::string_view text)
{
    std::unique_lock lock(writing);
    writeGathered();
    footer = text;
    footerShown.store(true, std::memory_order_relaxed);
    writeStandardError(std::string{eraseFooter} + footer + std::string{backToStart});
}

void removeLogFooter()
{
    std::unique_lock lock(writing);
    writeGathered();
    if (!footerShown.load(std::memory_order_relaxed)) return;
    footerShown.store(false, std::memory_order_relaxed);
    footer.clear();
    writeStandardError(eraseFooter);
}

GatheredLog::GatheredLog()
{
    if (standardErrorIsTerminal()) return;
    {
        std::unique_lock writeLock(writing);
        std::lock_guard lock(gatheredMutex);
        flusherStopping = false;
        gathering.store(true, std::memory_order_relaxed);
    }
    try {
        flusher_ = std::thread([] {
            std::unique_lock lock(gatheredMutex);
            while (!flusherStopping) {
                flushWake.wait_for(lock, flushInterval, [] { return flushAsked || flusherStopping; });
                lock.unlock();
                flushLog();
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: each line goes out at once, as on a terminal.
        std::unique_lock writeLock(writing);
        std::lock_guard lock(gatheredMutex);
        gathering.store(false, std::memory_order_relaxed);
    }
}

GatheredLog::~GatheredLog()
{
    if (!flusher_.joinable()) return;
    {
        std::lock_guard lock(gatheredMutex);
        flusherStopping = true;
    }
    flushWake.notify_one();
    flusher_.join();
    {
        std::unique_lock writeLock(writing);
        {
            std::lock_guard lock(gatheredMutex);
            gathering.store(false, std::memory_order_relaxed);
        }
        writeGathered();
    }
    roomMade.notify_all();
}

}  // namespace ovelund
