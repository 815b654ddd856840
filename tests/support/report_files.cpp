/*
 * Finds report files by name directly inside one directory, without entering its subdirectories.
 */
#include "support/report_files.h"

#include <algorithm>

namespace ovelund::testing {

std::vector<std::filesystem::path> reportFiles(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> reports;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        const auto name = file.path().filename().string();
        if (name.starts_with("output_") && name.ends_with(".csv")) reports.push_back(file.path());
    }
    // directory_iterator visits entries in no fixed order; sorting makes the result repeatable.
    std::sort(reports.begin(), reports.end());
    return reports;
}

}  // namespace ovelund::testing
