#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ReportBounds.h"

// How far a long report has come, as both windows show it while it runs: from kProgressAfter
// on, as often as the worker says (every kProgressEveryMs, ReportBounds.h), gone when the report
// ends.
inline constexpr std::chrono::milliseconds kProgressAfter{1000};

// "Read 42 % of the file (1.8 of 4.3 GiB)": the share of the file's bytes the library has read,
// rounded down; the sizes in KiB, MiB or GiB by the file's size.
std::string ProgressLine(std::uint32_t doneKiB, std::uint32_t totalKiB);

// The share in whole percent, 0 to 100, of a total that is not 0.
int ProgressPercent(std::uint32_t doneKiB, std::uint32_t totalKiB);
