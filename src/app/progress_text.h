#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ovelund {

// What the status line of a run tells.
struct ProgressFigures {
    std::uint64_t total = 0;  // rows in the list
    std::uint64_t found = 0;
    std::uint64_t unresolved = 0;
    std::uint64_t undefined = 0;
    std::uint64_t error = 0;
    // Rows ended per second lately; none until a time has been measured.
    std::optional<double> rowsPerSecond;
    // The run was interrupted: only the rows under way still end.
    bool stopping = false;

    std::uint64_t done() const { return found + unresolved + undefined + error; }
};

// The status line, cut to `columns` characters (it is ASCII):
//   "  41,200 / 100,000  41%  6,830 rows/s  ETA 0:08  found 39,904  UNRESOLVED 610  UNDEFINED 12  ERROR 674"
// and once stopping:
//   "  Stopping, 58,800 rows left  41,200 / 100,000  41%  found 39,904  ..."
// The time left is "m:ss", or "h:mm:ss" from an hour on, rounded up; "--:--"
// while no rate is known or none is measured.
std::string progressText(const ProgressFigures& figures, std::size_t columns);

}  // namespace ovelund
