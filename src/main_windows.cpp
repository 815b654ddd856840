// The entry point on Windows: wmain, given the command line's arguments as
// UTF-16 (main's would be in the ANSI code page, which cannot hold every
// name).
#include "app/program.h"
#include "base/wide_arguments_windows.h"

int wmain(int argc, wchar_t** argv)
{
    ovelund::WideArguments arguments(argc, argv);
    return ovelund::runProgram(arguments.count(), arguments.values());
}
