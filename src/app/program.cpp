#include "app/program.h"

#include <string_view>
#include <vector>

#include "app/broken_pipe.h"
#include "app/check.h"
#include "app/command_line.h"
#include "app/open_files_limit.h"
#include "app/run_driver.h"
#include "base/log.h"
#include "lookup/dispatcher.h"
#include "session/upstream.h"

namespace ovelund {

int runProgram(int argc, char** argv)
{
    // Before the first line: standard error may be a pipe already closed.
    ignoreBrokenPipes();
    logLine("");
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string programName = programFileName(argc > 0 ? argv[0] : "ovelund");

    if (isHelpRequest(arguments)) {
        showHelp(programName);
        return 0;
    }
    Settings settings;
    if (auto parsed = handleArgs(arguments, settings); !parsed) {
        showHelp(programName);
        check(parsed);
    }
    raiseOpenFilesLimit();
    // Made once for the run: its connections are shared by every lookup and
    // closed when the dispatch ends.
    session::ResolverUpstream upstream(settings.resolver, settings.timeout);
    runDriver(settings, [&](const CancellationSignal& cancellation, EntryList& entries) {
        return sendRequests(cancellation, entries, settings.threads, settings.ipVersion, upstream);
    });
    return 0;
}

}  // namespace ovelund
