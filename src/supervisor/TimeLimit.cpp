#include "TimeLimit.h"

#include <algorithm>
#ifdef QUILLMERE_TESTING
#include <cstdlib>
#endif

std::chrono::seconds ReportTimeLimit(std::uintmax_t bytesOnDisk) {
#ifdef QUILLMERE_TESTING
    // The tests' build only, for tests of what the limit does: the shipped one has no setting.
    if (const char* setting = std::getenv("QUILLMERE_REPORT_TIME_LIMIT")) {
        const long seconds = std::strtol(setting, nullptr, 10);
        if (seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
#endif
    // 25 s, or 0.25 s per MiB above 100 MiB: ten times the slowest build's worst per MiB.
    const std::uintmax_t mebibytes = bytesOnDisk >> 20;
    return std::chrono::seconds(std::max<std::uintmax_t>(25, mebibytes / 4));
}
