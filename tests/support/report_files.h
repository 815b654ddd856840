#pragma once

#include <filesystem>
#include <vector>

namespace ovelund::testing {

// The report files ("output_*.csv") in a directory, sorted by name.
std::vector<std::filesystem::path> reportFiles(const std::filesystem::path& directory);

}  // namespace ovelund::testing
