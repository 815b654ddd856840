#include "app/run_driver.h"

#include <chrono>
#include <string>

#include "app/check.h"
#include "app/interrupt_handling.h"
#include "app/progress_line.h"
#include "app/resolver_address.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "base/log_text.h"
#include "files/list_reader.h"
#include "files/report_file.h"
#include "files/report_writer.h"

namespace ovelund {

namespace {

void logBanner(const Settings& settings)
{
    logLine("Resolver: '" + displayedResolver(settings.resolver) + "'\n");
    logLine("IP version: " + std::to_string(settings.ipVersion));
    logLine("Timeout: " + durationText(settings.timeout));
    logLine("Threads: " + std::to_string(settings.threads));
    logLine("List: " + logText(settings.list));
}

std::int64_t nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

void runSteps(const Settings& settings, const Dispatch& dispatch, const CancellationSignal& cancellation)
{
    logBanner(settings);

    auto entries = readCSV(settings.list);
    if (!entries) check(std::unexpected(wrap("can't read CSV list", entries.error())));
    logLine("URLs in list: " + std::to_string(entries->size()));
    // A report that cannot be written would throw away every lookup: known now, it costs none.
    check(checkReportDirectory());

    auto dispatched = [&] {
        // Gone again before anything else is logged.
        const auto progress = ProgressLine::onTerminal(entries->size(), cancellation);
        return dispatch(cancellation, *entries);
    }();
    if (!dispatched) check(std::unexpected(wrap("can't process URLs", dispatched.error())));

    check(writeCSV(*entries));
}

}  // namespace

void runDriver(const Settings& settings, const Dispatch& dispatch)
{
    CancellationSignal cancellation;
    auto interruptHandling = armInterruptHandling(cancellation);
    if (!interruptHandling) check(std::unexpected(interruptHandling.error()));
    const auto start = std::chrono::steady_clock::now();
    {
        // Until the release no watched signal ends the process, so lines
        // may wait in memory: all are out before it.
        const GatheredLog gatheredLog;
        runSteps(settings, dispatch, cancellation);
        logLine("All done in " + durationText(nanosecondsSince(start)) + "\n");
    }
    (*interruptHandling)->release();
}

}  // namespace ovelund
