#include <gtest/gtest.h>

#include <string_view>

#include "app/progress_text.h"

namespace ovelund {
namespace {

ProgressFigures figures(std::uint64_t total, std::uint64_t found, std::uint64_t unresolved, std::uint64_t undefined,
                        std::uint64_t error, std::optional<double> rate, bool stopping = false)
{
    return {total, found, unresolved, undefined, error, rate, stopping};
}

TEST(ProgressText, TellsTheFiguresCutToTheWidth)
{
    struct Case {
        std::string_view what;
        ProgressFigures figures;
        std::size_t columns;
        std::string_view text;
    };
    const Case cases[] = {
        {"thousands grouped, the time left rounded up",
         figures(100000, 39904, 610, 12, 674, 6830), 200,
         "  41,200 / 100,000  41%  6,830 rows/s  ETA 0:09  found 39,904  UNRESOLVED 610  UNDEFINED 12  ERROR 674"},
        {"no rate measured yet",
         figures(12, 0, 0, 0, 0, std::nullopt), 200,
         "  0 / 12  0%  -- rows/s  ETA --:--  found 0  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"nothing ended lately",
         figures(12, 1, 0, 0, 0, 0.0), 200,
         "  1 / 12  8%  0.0 rows/s  ETA --:--  found 1  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"a slow rate keeps a decimal",
         figures(12, 2, 1, 0, 0, 0.66), 200,
         "  3 / 12  25%  0.7 rows/s  ETA 0:14  found 2  UNRESOLVED 1  UNDEFINED 0  ERROR 0"},
        {"a rate that rounds to ten has none",
         figures(100, 10, 0, 0, 0, 9.96), 200,
         "  10 / 100  10%  10 rows/s  ETA 0:10  found 10  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"minutes and seconds",
         figures(1000, 0, 0, 0, 0, 1.0), 200,
         "  0 / 1,000  0%  1.0 rows/s  ETA 16:40  found 0  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"hours from an hour on",
         figures(1000000, 0, 0, 0, 0, 100.0), 200,
         "  0 / 1,000,000  0%  100 rows/s  ETA 2:46:40  found 0  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"exactly an hour",
         figures(3600, 0, 0, 0, 0, 1.0), 200,
         "  0 / 3,600  0%  1.0 rows/s  ETA 1:00:00  found 0  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"beyond a year the time left is not told",
         figures(100000000, 0, 0, 0, 0, 1.0), 200,
         "  0 / 100,000,000  0%  1.0 rows/s  ETA --:--  found 0  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"every row done",
         figures(1234567, 1234567, 0, 0, 0, 1234.4), 200,
         "  1,234,567 / 1,234,567  100%  1,234 rows/s  ETA 0:00  found 1,234,567  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"stopping: the rows left instead of rate and time",
         figures(100000, 39904, 610, 12, 674, 6830, true), 200,
         "  Stopping, 58,800 rows left  41,200 / 100,000  41%  found 39,904  UNRESOLVED 610  UNDEFINED 12  ERROR 674"},
        {"cut to the width",
         figures(100000, 39904, 610, 12, 674, 6830), 40,
         "  41,200 / 100,000  41%  6,830 rows/s  E"},
        {"a width that holds it whole",
         figures(12, 3, 0, 0, 0, 2.0), 80,
         "  3 / 12  25%  2.0 rows/s  ETA 0:05  found 3  UNRESOLVED 0  UNDEFINED 0  ERROR 0"},
        {"one column short of it",
         figures(12, 3, 0, 0, 0, 2.0), 79,
         "  3 / 12  25%  2.0 rows/s  ETA 0:05  found 3  UNRESOLVED 0  UNDEFINED 0  ERROR "},
        {"no width at all", figures(12, 3, 0, 0, 0, 2.0), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressText(c.figures, c.columns), c.text) << c.what;
    }
}

}  // namespace
}  // namespace ovelund
