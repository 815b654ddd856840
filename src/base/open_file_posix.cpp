#include "base/open_file.h"

namespace ovelund {

std::FILE* openFileForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace ovelund
