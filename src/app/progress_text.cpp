#include "app/progress_text.h"

#include <cmath>
#include <string_view>

namespace ovelund {

namespace {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string twoDigits(std::uint64_t number)
{
    return (number < 10 ? "0" : "") + std::to_string(number);
}

// One decimal below ten, where a whole number would mostly read 0.
std::string rateText(const std::optional<double>& rowsPerSecond)
{
    if (!rowsPerSecond) return "--";
    if (*rowsPerSecond < 9.95) {
        const auto tenths = static_cast<std::uint64_t>(std::llround(*rowsPerSecond * 10));
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }
    return grouped(static_cast<std::uint64_t>(std::llround(*rowsPerSecond)));
}

std::string timeLeftText(std::uint64_t rowsLeft, const std::optional<double>& rowsPerSecond)
{
    if (rowsLeft == 0) return "0:00";
    if (!rowsPerSecond || *rowsPerSecond <= 0) return "--:--";
    // Beyond a year the figure says nothing more than "--:--" does.
    constexpr double longest = 365.0 * 24 * 3600;
    const double seconds = std::ceil(static_cast<double>(rowsLeft) / *rowsPerSecond);
    if (seconds > longest) return "--:--";
    const auto whole = static_cast<std::uint64_t>(seconds);
    const std::uint64_t hours = whole / 3600;
    const std::uint64_t minutes = whole / 60 % 60;
    const std::string rest = twoDigits(whole % 60);
    if (hours == 0) return std::to_string(minutes) + ":" + rest;
    return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + rest;
}

}  // namespace

std::string progressText(const ProgressFigures& figures, std::size_t columns)
{
    const std::uint64_t done = figures.done();
    const std::uint64_t left = figures.total > done ? figures.total - done : 0;
    const std::uint64_t percent = figures.total == 0 ? 100 : done * 100 / figures.total;

    std::string text = "  ";
    if (figures.stopping) text += "Stopping, " + grouped(left) + " rows left  ";
    text += grouped(done) + " / " + grouped(figures.total) + "  " + std::to_string(percent) + "%";
    if (!figures.stopping) {
        text += "  " + rateText(figures.rowsPerSecond) + " rows/s  ETA " + timeLeftText(left, figures.rowsPerSecond);
    }
    text += "  found " + grouped(figures.found) + "  UNRESOLVED " + grouped(figures.unresolved) + "  UNDEFINED " +
            grouped(figures.undefined) + "  ERROR " + grouped(figures.error);
    if (text.size() > columns) text.resize(columns);
    return text;
}

}  // namespace ovelund
