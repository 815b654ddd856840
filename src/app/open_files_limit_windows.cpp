#include "app/open_files_limit.h"

namespace ovelund {

// Windows sets no per-process limit on sockets to lift (the C runtime's
// limit on its own files, _setmaxstdio, counts no sockets).
void raiseOpenFilesLimit() {}

}  // namespace ovelund
