#include "base/input_file.h"

#include <cerrno>
#include <utility>

#include "base/open_file.h"
#include "base/system_error.h"

namespace ovelund {

InputFile::InputFile(std::string path, std::unique_ptr<std::FILE, Closer> file)
    : path_(std::move(path)), file_(std::move(file))
{
}

Result<InputFile> InputFile::open(const std::string& path)
{
    std::unique_ptr<std::FILE, Closer> file(openFileForReading(path));
    if (!file) return std::unexpected(systemError("open", path, errno));
    // The caller reads through a buffer of its own: a second one in the
    // stream would only copy every byte once more.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return InputFile(path, std::move(file));
}

Result<std::size_t> InputFile::read(std::span<char> buffer)
{
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_.get());
        if (!std::ferror(file_.get())) return count;
        const int error = errno;
        std::clearerr(file_.get());
        // A signal that arrives while the list is read must not end the reading.
        if (error != EINTR) return std::unexpected(systemError("read", path_, error));
        if (count > 0) return count;
    }
}

}  // namespace ovelund
