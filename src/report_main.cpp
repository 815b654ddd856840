/*
 * Passes the arguments on unchanged and exits with the status returned.
 */
#include "report_tool/report_program.h"

int main(int argc, char** argv)
{
    return ovelund::runReportProgram(argc, argv);
}
