// The entry point on Windows: see main_windows.cpp.
#include "base/wide_arguments_windows.h"
#include "report_tool/report_program.h"

int wmain(int argc, wchar_t** argv)
{
    ovelund::WideArguments arguments(argc, argv);
    return ovelund::runReportProgram(arguments.count(), arguments.values());
}
