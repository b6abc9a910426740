// The limits the policy gives a worker, set in a child: what the child then has, and each
// limit stopping the child where the policy says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "ConfineLinux.h"
#include "InChild.h"
#include "Policy.h"

namespace {

// Each limit is tried inside a child process, since an unprivileged process cannot raise a hard
// limit again once it has lowered it. The policy's sums are checked first as plain arithmetic,
// then a child reads its limits back as text, then three children run into the descriptor,
// file-size and address-space limits. ApplyWorkerLimits comes first in each child, so whatever
// follows meets the limits. Results return as the text given to Say, or as the child's exit code
// or signal.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;

// The policy's numbers, as the worker has had them: a change shows here first.
TEST(LimitsPolicyTest, TheNumbers) {
    EXPECT_EQ(kWorkerLimits.openFiles, 15u);
    EXPECT_EQ(kWorkerLimits.writtenFileBytes, 128 * kMiB);
    EXPECT_EQ(kWorkerLimits.coreFileBytes, 0u);
    EXPECT_EQ(kWorkerLimits.anonymousFiles, 3u);
    // All a worker holds: its address space and its anonymous files written full.
    EXPECT_EQ(HeldMemoryBytes(10 * kMiB, 4 * kGiB), 10 * kMiB + kGiB + 384 * kMiB);
    // A file larger than the map counts only up to the map: 4 GiB of the 8, plus the fixed 1 GiB,
    // plus three anonymous files of 128 MiB.
    EXPECT_EQ(HeldMemoryBytes(8 * kGiB, 4 * kGiB), 5 * kGiB + 384 * kMiB);
    EXPECT_EQ(AddressSpaceBytes(10 * kMiB, 4 * kGiB), 10 * kMiB + kGiB);
    EXPECT_EQ(AddressSpaceBytes(8 * kGiB, 4 * kGiB), 5 * kGiB);
    // With an empty file only the fixed 1 GiB is left, whatever the map size.
    EXPECT_EQ(AddressSpaceBytes(0, 256 * kMiB), kGiB);
}

// The file may be larger than the map, and a time limit of 0 means the CPU limit stays as
// inherited.
struct LimitsCase {
    std::string description;
    std::uint64_t fileSize, mapSize;
    long timeLimitSeconds;
};

void PrintTo(const LimitsCase& c, std::ostream* os) {
    *os << c.description;
}

// Soft limit, then hard limit. They are compared as text because a child can only hand text back.
std::string Limit(int resource) {
    rlimit limit{};
    getrlimit(resource, &limit);
    return std::to_string(limit.rlim_cur) + "/" + std::to_string(limit.rlim_max);
}

std::string Limits() {
    return "as " + Limit(RLIMIT_AS) + ", cpu " + Limit(RLIMIT_CPU) + ", files " +
           Limit(RLIMIT_NOFILE) + ", core " + Limit(RLIMIT_CORE) + ", size " + Limit(RLIMIT_FSIZE);
}

class LimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(LimitsTest, AChildHasThePolicysLimits) {
    const LimitsCase& c = GetParam();
    // Taken before the child starts, to show at the end that the limits were set in the child
    // alone.
    const std::string before = Limits();
    const ChildEnd end = InChild([&](int said) {
        ApplyWorkerLimits(c.fileSize, c.mapSize, c.timeLimitSeconds);
        Say(said, Limits());
    });
    ASSERT_TRUE(end.exited && end.code == 0);
    // Reads the limit of the test process itself, which a child inherits and keeps when the policy
    // sets none.
    const auto same = [](int resource) { return Limit(resource); };
    const auto both = [](std::uint64_t value) {
        return std::to_string(value) + "/" + std::to_string(value);
    };
#if defined(__SANITIZE_ADDRESS__)
    const std::string space = same(RLIMIT_AS);  // left as it was
#else
    // Soft and hard are equal, so the worker cannot raise its own: for small_file both are 10 MiB
    // + 1 GiB, or 1084227584.
    const std::string space = both(AddressSpaceBytes(c.fileSize, c.mapSize));
#endif
    // A time limit of 3 seconds gives "4/5": SIGXCPU comes after 4 seconds of CPU time and SIGKILL
    // after 5.
    const std::string cpu = c.timeLimitSeconds > 0 ? std::to_string(c.timeLimitSeconds + 1) + "/" +
                                                         std::to_string(c.timeLimitSeconds + 2)
                                                   : same(RLIMIT_CPU);
    EXPECT_EQ(end.said, "as " + space + ", cpu " + cpu + ", files " + both(15) + ", core " +
                            both(0) + ", size " + both(128 * kMiB));
    EXPECT_EQ(Limits(), before) << "the test's own limits changed";
}

INSTANTIATE_TEST_SUITE_P(Files, LimitsTest,
                         ::testing::Values(LimitsCase{"small_file", 10 * kMiB, 4 * kGiB, 3},
                                           LimitsCase{"file_past_the_map", 6 * kGiB, 4 * kGiB, 20},
                                           LimitsCase{"no_time_limit", 4096, 256 * kMiB, 0}),
                         [](const auto& info) { return info.param.description; });

// What a worker past each limit meets: no sixteenth descriptor, a signal at the first byte
// past 128 MiB of a file it writes, no map past its address space.
TEST(LimitsTest, TheFifteenthDescriptorIsTheLast) {
    const ChildEnd end = InChild([](int said) {
        ApplyWorkerLimits(4096, 4 * kGiB, 0);
        int last = -1;
        while (true) {
            const int fd = open("/dev/null", O_RDONLY);
            // Nothing is closed, so the loop must end in a failure. The kernel hands out the
            // lowest free number, and a limit of 15 leaves 0 to 14, so the last one opened is 14
            // however many the child already held.
            if (fd < 0) {
                Say(said, std::to_string(last) + " " + std::strerror(errno));
                return;
            }
            last = fd;
        }
    });
    EXPECT_EQ(end.said, "14 " + std::string(std::strerror(EMFILE)));
}

TEST(LimitsTest, AFileGrownPast128MiBEndsTheChild) {
    // The two sizes lie on either side of the limit: 134217728 bytes are allowed and one more is
    // not.
    for (const std::uint64_t size : {128 * kMiB, 128 * kMiB + 1}) {
        const ChildEnd end = InChild([size](int) {
            ApplyWorkerLimits(4096, 4 * kGiB, 0);
            const int fd = memfd_create("limits-test", MFD_CLOEXEC);
            // Growing a file past the limit raises SIGXFSZ, whose default action ends the child
            // inside ftruncate. Exit code 4 therefore stands for an ordinary failure, and neither
            // branch below accepts it.
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                _exit(4);
            }
        });
        if (size == 128 * kMiB) {
            EXPECT_TRUE(end.exited && end.code == 0) << "a file of 128 MiB refused";
        } else {
            EXPECT_EQ(end.signal, SIGXFSZ) << "a file past 128 MiB allowed, exit " << end.code;
        }
    }
}

TEST(LimitsTest, NoMapPastTheAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized worker has no address-space limit";
#endif
    const ChildEnd end = InChild([](int said) {
        ApplyWorkerLimits(10 * kMiB, 4 * kGiB, 0);
        // The whole address space cannot be free once the program is in it.
        void* whole = mmap(nullptr, 10 * kMiB + kGiB, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // A map of 64 MiB still fits, which shows that the first was refused for its size and not
        // because every map fails.
        void* small = mmap(nullptr, 64 * kMiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Say(said, std::string(whole == MAP_FAILED ? std::strerror(errno) : "mapped") + ", " +
                      (small == MAP_FAILED ? "refused" : "mapped"));
    });
    EXPECT_EQ(end.said, std::string(std::strerror(ENOMEM)) + ", mapped");
}

}  // namespace
