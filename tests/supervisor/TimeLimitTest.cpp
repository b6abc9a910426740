#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "TimeLimit.h"

namespace {

// The report's time limit in seconds by the bytes the file takes on the disk: 25 s, or a
// quarter second per whole MiB once that is more.
TEST(ReportTimeLimitTest, TheSecondsForEachSize) {
    constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
    const std::pair<std::uintmax_t, long long> cases[] = {
        {0, 25},
        {4096, 25},
        {100 * kMiB, 25},
        {101 * kMiB, 25},
        {104 * kMiB - 1, 25},
        {104 * kMiB, 26},
        {1024 * kMiB - 1, 255},
        {1024 * kMiB, 256},
        {10 * 1024 * kMiB, 2560},
        {std::uintmax_t{1} << 40, 262144},
    };
    for (const auto& [bytes, seconds] : cases) {
        EXPECT_EQ(ReportTimeLimit(bytes).count(), seconds) << bytes << " bytes";
    }
}

}  // namespace
