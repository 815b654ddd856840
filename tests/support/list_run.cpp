#include "support/list_run.h"

#include "support/report_files.h"
#include "support/temp_dir.h"

namespace ovelund::testing {

ListRun runOverList(std::vector<std::string> arguments, const std::string& list, const EnvironmentChanges& environment)
{
    TempDir dir;
    dir.write("list.csv", list);
    arguments.push_back("list.csv");
    ListRun run{runOvelund(arguments, dir.path(), environment), {}};
    const auto reports = reportFiles(dir.path());
    if (reports.size() == 1) run.report = readFile(reports[0]);
    return run;
}

}  // namespace ovelund::testing
