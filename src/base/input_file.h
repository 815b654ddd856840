#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/byte_source.h"
#include "base/error.h"

namespace ovelund {

// A file open for reading, read front to back until its end; it may be a
// FIFO, so it is never sought in or measured. Closed when the owner goes.
class InputFile final : public ByteSource {
public:
    // Errors read "open <path>: <reason>".
    static Result<InputFile> open(const std::string& path);

    // Errors read "read <path>: <reason>".
    Result<std::size_t> read(std::span<char> buffer) override;

private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    InputFile(std::string path, std::unique_ptr<std::FILE, Closer> file);

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace ovelund
