#include "checks/scratch_file.h"

#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace ovelund::fuzz {

ScratchFile::ScratchFile()
{
    // Fuzzers run side by side, each with one file of its own.
    std::random_device random;
    const auto draw = std::to_string(random()) + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / ("ovelund-fuzz-" + draw + ".csv");
}

ScratchFile::~ScratchFile()
{
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

Status ScratchFile::write(std::string_view text) const
{
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail("can't write " + path_.string());
    return {};
}

}  // namespace ovelund::fuzz
