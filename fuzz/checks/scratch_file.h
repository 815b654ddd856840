#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace ovelund::fuzz {

// A file of this process's own in the temporary directory, for checks of
// readers that take a path; removed when the process ends normally.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Replaces the file's bytes with the text.
    Status write(std::string_view text) const;

private:
    std::filesystem::path path_;
};

}  // namespace ovelund::fuzz
