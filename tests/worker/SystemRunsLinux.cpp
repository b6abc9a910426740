#include "SystemRuns.h"

#include "ChildReport.h"

namespace system_runs {

// In a fork of this process.
Alone ReportAlone(const std::filesystem::path& file, int seconds) {
    const ChildReport child = ReportInChild(file.string(), {.timeoutSeconds = seconds});
    Alone alone;
    alone.said = child.message;
    if (child.outcome == ChildReport::Crashed) {
        alone.end = Alone::Crashed;
    } else if (child.outcome == ChildReport::TimedOut) {
        alone.end = Alone::RanOn;
    }
    return alone;
}

// Nothing on Linux starts a debugger for a crash.
void ExpectNoDebugger() {}

}  // namespace system_runs
