#pragma once

#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace ovelund {

// Creates the file `name` (UTF-8) for writing through the wide API, never
// replacing one that exists (ERROR_FILE_EXISTS then): a descriptor of the C
// runtime's in binary mode, so that a line feed is written as itself, not
// inherited by child processes. Fails with the Windows error code.
std::expected<UniqueFd, unsigned long> createNewFileForWriting(const std::string& name);

}  // namespace ovelund
