/*
 * Words the messages for reports that end without a proper answer, and sets how long a report may
 * take.
 */
#include "WorkerMessages.h"

#include <algorithm>
#include <cstdlib>

// The cause stands inside the sentence, so it must be a phrase such as "an access violation".
std::string LibraryStoppedMessage(const std::string& path, const std::string& cause) {
    return "Cannot read " + path + ": the Berkeley DB library stopped with " + cause +
           " while reading it";
}

std::string FileChangedMessage(const std::string& path) {
    return "Cannot read " + path + ": the file changed while it was read";
}

std::string TimeLimitMessage(const std::string& path, std::chrono::seconds limit) {
    return "Cannot read " + path + ": the Berkeley DB library did not finish reading it within " +
           std::to_string(limit.count()) + " s";
}

std::string ReportStoppedMessage(const std::string& path) {
    return "The report of " + path + " was stopped before it finished";
}

std::string WorkerNotStartedMessage(const std::string& program, const std::string& reason) {
    return "Cannot start the report program " + program + ": " + reason;
}

std::string WorkerEndedEarlyMessage(const std::string& path, std::uint32_t exitCode) {
    return "The report program ended before it finished the report of " + path +
           " (exit code " + std::to_string(exitCode) + ")";
}

std::string WorkerDamagedAnswerMessage(const std::string& path, const std::string& what) {
    return "The report program sent a damaged answer for " + path + " (" + what + ")";
}

std::chrono::seconds ReportTimeLimit(std::uintmax_t fileSize) {
    // A run's own setting, for tests of what the limit does.
    if (const char* setting = std::getenv("QUILLMERE_REPORT_TIME_LIMIT")) {
        // Text that is not a number gives 0, and like 0 or a negative number it falls through to
        // the limit by size; "40" gives 40 s.
        const long seconds = std::strtol(setting, nullptr, 10);
        if (seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
    // 25 s, or 0.25 s per MiB for files above 100 MiB.
    const std::uintmax_t mebibytes = fileSize >> 20;
    // Both divisions round down, so the limit first rises at 104 MiB, to 26 s; 1 GiB is 1024 MiB
    // and gets 256 s. An empty file, or one whose size is passed as 0, gets 25 s.
    return std::chrono::seconds(std::max<std::uintmax_t>(25, mebibytes / 4));
}
