/*
 * Builds the worker's resource limits as a list from kWorkerLimits and the report's file size, map
 * size and time limit, then hands each entry to setrlimit for the calling process.
 */
#include <algorithm>
#include <limits>

#include "ConfineLinux.h"
#include "Policy.h"

namespace {

// Stays one below the largest rlim_t, which Linux reads as no limit: with a 32-bit rlim_t, 5 GiB
// becomes 4294967294.
constexpr rlim_t Bound(std::uint64_t value) {
    return static_cast<rlim_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<rlim_t>::max() - 1));
}

}  // namespace

std::vector<ResourceLimit> WorkerResourceLimits(std::uint64_t fileSize, std::uint64_t mapSize,
                                                long timeLimitSeconds) {
    std::vector<ResourceLimit> limits;
#if !defined(__SANITIZE_ADDRESS__)
    // A sanitized build reserves terabytes of address space for its shadow memory: there
    // the address space is left unbounded.
    const rlim_t space = Bound(AddressSpaceBytes(fileSize, mapSize));
    limits.push_back({RLIMIT_AS, space, space});
#else
    (void)fileSize;
    (void)mapSize;
#endif
    // Zero or less adds no processor-time entry, so the unsigned cast below never sees a negative.
    if (timeLimitSeconds > 0) {
        // SIGXCPU at the soft limit, SIGKILL a second later.
        const rlim_t soft = Bound(static_cast<std::uint64_t>(timeLimitSeconds) +
                                  kWorkerLimits.processorSecondsPastTimeLimit);
        // A time limit of 10 seconds gives 11 soft and 12 hard; since Bound stops one short of the
        // maximum, the added second cannot wrap to 0.
        limits.push_back({RLIMIT_CPU, soft, soft + 1});
    }
    const rlim_t files = Bound(kWorkerLimits.openFiles);
    const rlim_t core = Bound(kWorkerLimits.coreFileBytes);
    const rlim_t written = Bound(kWorkerLimits.writtenFileBytes);
    limits.push_back({RLIMIT_NOFILE, files, files});
    limits.push_back({RLIMIT_CORE, core, core});
    limits.push_back({RLIMIT_FSIZE, written, written});
    return limits;
}

void ApplyWorkerLimits(std::uint64_t fileSize, std::uint64_t mapSize, long timeLimitSeconds) {
    for (const ResourceLimit& limit : WorkerResourceLimits(fileSize, mapSize, timeLimitSeconds)) {
        const rlimit value{limit.soft, limit.hard};
        setrlimit(limit.resource, &value);
    }
}
