#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovelund {

// How a looked-up row ended, as its one log line tells.
enum class RowOutcome : std::uint8_t { found, unresolved, undefined, error };

// The rows ended so far, by outcome. Each count only grows; the rows'
// threads add to them and anyone may read them at any time, so the counts
// read together may be a row or two apart from one instant.
class RowOutcomeCounts {
public:
    // Relaxed: nothing else is published through the counts.
    void add(RowOutcome outcome) noexcept { counts_[slot(outcome)].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t of(RowOutcome outcome) const noexcept
    {
        return counts_[slot(outcome)].load(std::memory_order_relaxed);
    }

private:
    static std::size_t slot(RowOutcome outcome) noexcept { return static_cast<std::size_t>(outcome); }

    std::array<std::atomic<std::uint64_t>, 4> counts_{};
};

// Writes a looked-up row's one line, as logLine does, and counts its outcome
// in the counts given to countRowsInto, if any.
void logRowLine(RowOutcome outcome, std::string_view message);

// Rows logged from now on are counted in `counts`; nullptr: in none. Called
// while no row is being logged (before the lookups start, after they end),
// so a row never counts into counts that are gone.
void countRowsInto(RowOutcomeCounts* counts);

}  // namespace ovelund
