#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What the window says when a report's worker does not end with a report or the library's
// error; the same for every window.

std::string LibraryStoppedMessage(const std::string& path, const std::string& cause);
std::string FileChangedMessage(const std::string& path);
std::string TimeLimitMessage(const std::string& path, std::chrono::seconds limit);
std::string ReportStoppedMessage(const std::string& path);
std::string WorkerNotStartedMessage(const std::string& program, const std::string& reason);
std::string WorkerEndedEarlyMessage(const std::string& path, std::uint32_t exitCode);
std::string WorkerDamagedAnswerMessage(const std::string& path, const std::string& what);

// How long the library may take over a file of the given size before its report is ended:
// far beyond the slowest build's reading of any sound file, soon enough for a user waiting on a
// file the library loops on.
std::chrono::seconds ReportTimeLimit(std::uintmax_t fileSize);
