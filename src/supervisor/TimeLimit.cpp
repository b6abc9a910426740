#include "TimeLimit.h"

#include <algorithm>
#include <cstdlib>

std::chrono::seconds ReportTimeLimit(std::uintmax_t bytesOnDisk) {
    // A run's own setting, for tests of what the limit does.
    if (const char* setting = std::getenv("QUILLMERE_REPORT_TIME_LIMIT")) {
        const long seconds = std::strtol(setting, nullptr, 10);
        if (seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
    // 25 s, or 0.25 s per MiB above 100 MiB: ten times the slowest build's worst per MiB.
    const std::uintmax_t mebibytes = bytesOnDisk >> 20;
    return std::chrono::seconds(std::max<std::uintmax_t>(25, mebibytes / 4));
}
