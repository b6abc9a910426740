// The worker's job as the policy makes it: its limits read back from the system, and its end
// of the process in it when its handle closes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "JobWin32.h"
#include "PolicyWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

namespace policy = windows_policy;
using namespace std::chrono_literals;

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20, kGiB = std::uintmax_t{1} << 30;
constexpr bool k32Bit = sizeof(void*) == 4;

struct LimitCase {
    std::string name;
    std::chrono::milliseconds timeLimit;
    std::uintmax_t fileSize;
    std::uintmax_t memory;    // the job's memory limit: the file's map bounded, and a GiB
    long long processorTime;  // in 100 ns units
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class JobLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JobLimitTest, TheSystemHoldsThePolicysLimits) {
    const LimitCase& row = GetParam();
    EXPECT_EQ(policy::JobMemoryLimit(row.fileSize), row.memory);
    std::vector<std::string> unconfined;
    const Handle job = MakeWorkerJob(row.timeLimit, row.fileSize, unconfined);
    ASSERT_TRUE(job.Valid());
    EXPECT_TRUE(unconfined.empty()) << unconfined.front();
    if (UnderWine()) {
        GTEST_SKIP() << "Wine takes a job's limits without answering for them";
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    ASSERT_TRUE(QueryInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits, nullptr))
        << SystemText(GetLastError());
    const JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = limits.BasicLimitInformation;
    DWORD flags = policy::kJobAlways;
    for (const policy::JobLimit& limit : policy::kJobLimits) {
        flags |= limit.flag;
    }
    EXPECT_EQ(basic.LimitFlags, flags);
    EXPECT_EQ(basic.ActiveProcessLimit, 1u);
    EXPECT_EQ(limits.ProcessMemoryLimit, row.memory);
    EXPECT_EQ(basic.PerProcessUserTimeLimit.QuadPart, row.processorTime);
    JOBOBJECT_BASIC_UI_RESTRICTIONS desktop = {};
    ASSERT_TRUE(QueryInformationJobObject(job.Get(), JobObjectBasicUIRestrictions, &desktop,
                                          sizeof desktop, nullptr))
        << SystemText(GetLastError());
    EXPECT_EQ(desktop.UIRestrictionsClass, static_cast<DWORD>(JOB_OBJECT_UILIMIT_ALL));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, JobLimitTest,
    ::testing::Values(LimitCase{"small_file", 3s, kMiB, kGiB + kMiB, 30'000'000},
                      // No time at all would be no limit to the system: a millisecond.
                      LimitCase{"no_time_empty_file", 0ms, 0, kGiB, 10'000},
                      // The map is bounded: 256 MiB in a 32-bit worker, 4 GiB in a 64-bit one.
                      LimitCase{"past_the_map_bound", 90s, 8 * kGiB,
                                k32Bit ? kGiB + 256 * kMiB : 5 * kGiB, 900'000'000}),
    [](const auto& info) { return info.param.name; });

// A process of this program's, suspended, that ends only by its job.
PROCESS_INFORMATION StartSuspendedSelf() {
    const std::wstring self = windows_tests::SelfPath();
    std::wstring command = L"\"" + self + L"\" --gtest_list_tests";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    EXPECT_TRUE(CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &started))
        << SystemText(GetLastError());
    return started;
}

TEST(WorkerJobTest, ItsProcessEndsWhenTheWindowsHandleCloses) {
    std::vector<std::string> unconfined;
    Handle job = MakeWorkerJob(5s, kMiB, unconfined);
    const PROCESS_INFORMATION started = StartSuspendedSelf();
    const Handle process(started.hProcess), thread(started.hThread);
    ASSERT_TRUE(process.Valid());
    ASSERT_TRUE(AssignProcessToJobObject(job.Get(), process.Get())) << SystemText(GetLastError());
    BOOL inJob = FALSE;
    ASSERT_TRUE(IsProcessInJob(process.Get(), job.Get(), &inJob));
    EXPECT_TRUE(inJob);
    EXPECT_EQ(WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    job.Close();
    EXPECT_EQ(WaitForSingleObject(process.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the process outlived its job";
    if (WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
    }
}

// What the details say of a worker the window could not put in a job: the job's layers
// once, the others as they were.
TEST(WorkerJobTest, WithoutAJobItsLayersAreNamedOnce) {
    std::vector<std::string> unconfined = {policy::kFolderLayer, "the job's memory limit",
                                           policy::kIntegrityLayer, policy::kJobDesktopLayer};
    NameJobMissing(unconfined);
    EXPECT_EQ(unconfined, (std::vector<std::string>{policy::kFolderLayer, policy::kIntegrityLayer,
                                                    policy::kJobLayer}));
}

}  // namespace
