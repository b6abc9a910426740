/*
 * Builds the job object that bounds the worker and collects the names of limits the system
 * refused. MakeWorkerJob asks for the full set first and falls back to a smaller base, adding
 * limits one by one, only when that is refused. The two other functions look at the job around the
 * window and reword the list for a worker without a job of its own.
 */
#include "JobWin32.h"

#include <algorithm>

#include "Error.h"
#include "Policy.h"

namespace policy = windows_policy;

Handle MakeWorkerJob(std::chrono::milliseconds timeLimit, std::uintmax_t fileSize,
                     std::vector<std::string>& unconfined) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.Valid()) {
        throw Error(SystemText(GetLastError()));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.ActiveProcessLimit = policy::kJobProcesses;
    limits.ProcessMemoryLimit = policy::JobMemoryLimit(fileSize);
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        policy::JobProcessorTime(timeLimit);
    // LimitFlags selects which of the values filled in above take effect, and each call replaces
    // the whole set, so every try passes the flags kept so far along with the new one.
    auto setLimits = [&](DWORD flags) {
        limits.BasicLimitInformation.LimitFlags = flags;
        return SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits) != FALSE;
    };
    DWORD flags = policy::kJobAlways;
    DWORD all = flags;
    for (const policy::JobLimit& limit : policy::kJobLimits) {
        all |= limit.flag;
    }
    // Each limit alone only when the system refuses them together.
    if (!setLimits(all)) {
        if (!setLimits(flags)) {
            flags = policy::kJobLeast;
            if (!setLimits(flags)) {
                throw Error(SystemText(GetLastError()));
            }
        }
        for (const policy::JobLimit& limit : policy::kJobLimits) {
            if (setLimits(flags | limit.flag)) {
                flags |= limit.flag;
            } else {
                unconfined.push_back(limit.layer);
            }
        }
        // The last try may have been a refused one, so the accepted set is put in place once more.
        setLimits(flags);
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS desktop = {policy::kJobDesktop};
    if (!SetInformationJobObject(job.Get(), JobObjectBasicUIRestrictions, &desktop,
                                 sizeof desktop)) {
        unconfined.push_back(policy::kJobDesktopLayer);
    }
    return job;
}

bool OuterJobLetsGo() {
    JOBOBJECT_BASIC_LIMIT_INFORMATION outer = {};
    // A null handle means the job of the calling process; when it runs in none, the query fails
    // and the answer is false.
    return QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &outer, sizeof outer,
                                     nullptr) &&
           (outer.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
}

void NameJobMissing(std::vector<std::string>& unconfined) {
    std::erase_if(unconfined, [](const std::string& layer) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        return layer.rfind(policy::kJobLayerPrefix, 0) == 0;
    });
    unconfined.push_back(policy::kJobLayer);
}
