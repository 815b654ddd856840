#include "base/open_file.h"

#include "base/wide_text_windows.h"

namespace ovelund {

// The wide name: the narrow one is read in the ANSI code page, which cannot
// hold every name. Not inherited by child processes ("N").
std::FILE* openFileForReading(const std::string& path) { return ::_wfopen(toWide(path).c_str(), L"rbN"); }

}  // namespace ovelund
