// The worker's life on Windows: its job object ends it with the window, hundreds of reports
// leave nothing behind, and it is found beside the program by its wide path.
#include <gtest/gtest.h>
#include <windows.h>

#include <psapi.h>

#include <string>

#include "DbFixtures.h"
#include "Error.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "SystemRuns.h"
#include "WindowsApi.h"
#include "WorkerTestSupport.h"

namespace {

namespace fs = std::filesystem;

using system_runs::Processes;
using system_runs::ProgramRun;
using system_runs::RunProgram;
using system_runs::SelfPath;
using worker_runs::Outcome;
using worker_runs::RunInWorker;
using WorkerTest = worker_runs::WorkerRunTest;

// The window's process killed while its worker reads: the job object ends the worker too.
TEST_F(WorkerTest, AWorkerDiesWithItsWindow) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    const std::wstring self = SelfPath();
    std::wstring command = L"\"" + self + L"\" --report \"" + Wide(file.string()) + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION window = {};
    ASSERT_TRUE(CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &window));
    CloseHandle(writeEnd);
    // Its worker has the request once the window has its first line.
    std::string shown;
    char buffer[256];
    DWORD got = 0;
    while (shown.find('\n') == std::string::npos &&
           ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        shown.append(buffer, got);
    }
    CloseHandle(readEnd);
    ASSERT_EQ(shown.rfind("| Opened: ", 0), 0u) << shown;
    DWORD worker = 0;
    for (const PROCESSENTRY32W& entry : Processes(L"quillmere-report.exe")) {
        if (entry.th32ParentProcessID == window.dwProcessId) {
            worker = entry.th32ProcessID;
        }
    }
    ASSERT_NE(worker, 0u) << "no worker started";
    HANDLE workerHandle = OpenProcess(SYNCHRONIZE, FALSE, worker);
    ASSERT_NE(workerHandle, nullptr);
    TerminateProcess(window.hProcess, 1);
    WaitForSingleObject(window.hProcess, INFINITE);
    EXPECT_EQ(WaitForSingleObject(workerHandle, 10000), WAIT_OBJECT_0)
        << "the worker outlived its window";
    CloseHandle(workerHandle);
    CloseHandle(window.hThread);
    CloseHandle(window.hProcess);
}

TEST_F(WorkerTest, FiveHundredReportsLeaveNoHandleMemoryOrWorkerBehind) {
    const fs::path file = dir / "small.db";
    fixtures::MakeBtree(file, {.keys = 50});
    for (int i = 0; i < 20; ++i) {  // the allocator's and the loader's first growth
        ASSERT_FALSE(RunInWorker(file).error);
    }
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
    for (int i = 0; i < 500; ++i) {  // each starts a process, slow under Wine
        const Outcome outcome = RunInWorker(file);
        ASSERT_FALSE(outcome.error) << i << ": " << outcome.error->what();
    }
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
    EXPECT_EQ(handlesAfter, handles);
    EXPECT_LT(static_cast<long long>(after.WorkingSetSize) -
                  static_cast<long long>(before.WorkingSetSize),
              512 * 1024)
        << "bytes grown over 500 reports";
    EXPECT_TRUE(Processes(L"quillmere-report.exe").empty()) << "a worker left behind";
}

// The worker is looked for in the program's own folder only, by its wide name: a copy of this
// program in a folder of its own reports through whatever worker that folder holds.
struct FolderCase {
    std::string description;
    std::wstring folder;
    bool withWorker;
};

class WorkerFolderTest : public WorkerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(WorkerFolderTest, TheWorkerBesideTheProgramOrABoxNamingIt) {
    const fs::path folder = dir.Path() / GetParam().folder;
    fs::create_directory(folder);
    const fs::path here = fs::path(SelfPath()).parent_path();
    fs::copy_file(SelfPath(), folder / "worker_tests.exe");
    fs::copy_file(here / "libdb53.dll", folder / "libdb53.dll");
    if (GetParam().withWorker) {
        fs::copy_file(here / "quillmere-report.exe", folder / "quillmere-report.exe");
    }
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 10});
    const ProgramRun run = RunProgram((folder / "worker_tests.exe").wstring(),
                                      L"--report \"" + Wide(good.string()) + L"\"", 60000);
    ASSERT_TRUE(run.exitCode);
    if (GetParam().withWorker) {
        EXPECT_EQ(run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1),
                  "reported\n")
            << run.output;
        EXPECT_NE(run.output.find("| nkeys        10\n"), std::string::npos) << run.output;
    } else {
        const std::string worker = (folder / "quillmere-report.exe").string();
        EXPECT_EQ(run.output.rfind(WorkerNotStartedMessage(worker, ""), 0), 0u) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WorkerFolderTest,
    ::testing::Values(FolderCase{"missing", L"program", false},
                      // Greek, outside every Western code page: the wide path alone finds it.
                      FolderCase{"non_ansi_folder", L"\u03a9\u03bc\u03ad\u03b3\u03b1", true}),
    [](const auto& info) { return info.param.description; });

}  // namespace
