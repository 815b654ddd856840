#include "app/program.h"

#include <string_view>
#include <vector>

#include "app/check.h"
#include "app/command_line.h"
#include "app/open_files_limit.h"
#include "app/run_driver.h"
#include "base/log.h"
#include "lookup/lookup_worker.h"
#include "lookup/dispatcher.h"
#include "lookup/resolver_queries.h"
#include "lookup/udp_lookups.h"

namespace ovelund {

int runProgram(int argc, char** argv)
{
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
    runDriver(settings, [&](const CancellationSignal& cancellation, EntryList& entries) {
        // Plain UDP to a server given by its address needs no thread per
        // lookup; every other resolver gets one.
        auto server = dns::parseServerAddress(settings.resolver);
        if (server && server->scheme == dns::Scheme::udp && server->literal) {
            return sendRequestsOverUdp(cancellation, entries, settings.threads, *server, settings.timeout,
                                       settings.ipVersion);
        }
        const ResolverQueries queries(settings.resolver, settings.timeout, settings.ipVersion);
        return sendRequests(cancellation, entries, settings.threads,
                            [&](data& entry) { lookupEntry(entry, queries, settings.ipVersion); });
    });
    return 0;
}

}  // namespace ovelund
