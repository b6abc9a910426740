#pragma once

#include <chrono>
#include <cstdint>

// How long the library may take over a file with the given bytes on the disk (its allocated
// size, or its size where the system does not tell that) before its report is ended: far
// beyond the slowest build's reading of any sound file, soon enough for a user waiting on a
// file the library loops on, sparse ones included.
// A test build (QUILLMERE_TESTING) takes QUILLMERE_REPORT_TIME_LIMIT seconds instead when set.
std::chrono::seconds ReportTimeLimit(std::uintmax_t bytesOnDisk);
