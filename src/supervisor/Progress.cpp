/*
 * Builds the progress text from two counts in KiB: a whole percent, and both sizes in one unit
 * chosen by the total.
 */
#include "Progress.h"

#include <cstdio>

namespace {

// One decimal in the unit of the total, which the done part shares.
std::string Sizes(std::uint32_t doneKiB, std::uint32_t totalKiB) {
    const char* unit = "KiB";
    double scale = 1;
    if (totalKiB >= (std::uint32_t{1} << 20)) {
        unit = "GiB";
        scale = 1 << 20;
    } else if (totalKiB >= (std::uint32_t{1} << 10)) {
        unit = "MiB";
        scale = 1 << 10;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f of %.1f %s", doneKiB / scale, totalKiB / scale, unit);
    return text;
}

}  // namespace

int ProgressPercent(std::uint32_t doneKiB, std::uint32_t totalKiB) {
    // Widened first: in 32 bits doneKiB * 100 would overflow from about 41 GiB on. The fraction is
    // dropped, so 2 of 3 gives 66.
    return static_cast<int>(std::uint64_t{doneKiB} * 100 / totalKiB);
}

std::string ProgressLine(std::uint32_t doneKiB, std::uint32_t totalKiB) {
    return "Read " + std::to_string(ProgressPercent(doneKiB, totalKiB)) + " % of the file (" +
           Sizes(doneKiB, totalKiB) + ")";
}
