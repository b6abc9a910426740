// The report as the Windows window runs it, under the system's own rules: the worker's crash
// ends it with an exception code that the box names, with no crash dialog and no debugger; its
// job object ends it with the window; it is found beside the program in a folder of any name.
// With --report FILE this program reports one file through the worker beside it and prints the
// outcome; with --alone FILE it reports the file through the library in its own process.
#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, which would bring the older one
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <iostream>
#include <optional>
#include <thread>

#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "RunMessages.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

using worker_runs::FaultCase;
using worker_runs::Outcome;
using worker_runs::RunInWorker;
using worker_runs::TimeLimit;

std::wstring SelfPath() {
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return path;
}

// The processes of this Wine or Windows session running the program of that name.
std::vector<PROCESSENTRY32W> Processes(const std::wstring& name) {
    std::vector<PROCESSENTRY32W> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return found;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
            found.push_back(entry);
        }
    }
    CloseHandle(snapshot);
    return found;
}

// A copy of this program run with the arguments: its exit code (none when it ran past the
// time and was ended) and its standard output.
struct ProgramRun {
    std::optional<DWORD> exitCode;
    std::string output;
};

ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION started = {};
    ProgramRun run;
    const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        run.output = "not started: " + std::to_string(GetLastError());
        return run;
    }
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            run.output.append(buffer, got);
        }
    });
    if (WaitForSingleObject(started.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        run.exitCode = code;
    } else {
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, INFINITE);
    }
    reader.join();
    std::erase(run.output, '\r');  // the run time's text mode
    CloseHandle(readEnd);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return run;
}

std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

// How --alone ends when the library returns.
constexpr DWORD kAloneReported = 10, kAloneFailed = 11;

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }

    void ExpectGoodFileWhole() { worker_runs::ExpectGoodFileWhole(dir.Path()); }

    // No crash left a debugger or a dialog behind (Wine starts its debugger on a crash that no
    // handler took).
    static void ExpectNoDebugger() {
        EXPECT_TRUE(Processes(L"winedbg.exe").empty()) << "the system's debugger started";
        EXPECT_TRUE(Processes(L"WerFault.exe").empty()) << "the system's crash report started";
    }

    fixtures::TempDir dir;
};

// --- files that kill the library -----------------------------------------------------------

class KillerTest : public WorkerTest, public ::testing::WithParamInterface<killers::KillerFile> {};

TEST_P(KillerTest, TheLibraryAloneDiesOnItTheWindowSaysWhyAndGoesOn) {
    const killers::KillerFile& killer = GetParam();
    const fs::path file = dir / (killer.name + ".db");
    killer.make(file);
    const std::string before = fixtures::ReadBytes(file);
    const std::string& crash = killer.crash;

    // The fixture must still kill the library where it runs in the caller's own process: under
    // Wine a stack overflow there may end the process without an exception code.
    const ProgramRun alone = RunProgram(SelfPath(), L"--alone \"" + Wide(file.string()) + L"\"",
                                        killer.loops ? 5000 : 10000);
    if (killer.loops) {
        ASSERT_FALSE(alone.exitCode) << "the library alone ended: " << alone.output;
    } else {
        ASSERT_TRUE(alone.exitCode) << "the library alone did not end";
        ASSERT_TRUE(*alone.exitCode != kAloneReported && *alone.exitCode != kAloneFailed)
            << "the library alone: " << alone.output;
        if (*alone.exitCode >= 0xC0000000u) {
            EXPECT_EQ(CrashCause(*alone.exitCode), crash);
        }
    }

    // Only the looping file waits for its limit; a crash may come late on a loaded machine.
    const int seconds = killer.loops ? 3 : 30;
    const TimeLimit limit(seconds);
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error) << "reported";
    EXPECT_EQ(outcome.error->what(),
              killer.loops ? TimeLimitMessage(file.string(), std::chrono::seconds(seconds))
                           : LibraryStoppedMessage(file.string(), crash));
    ASSERT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[0], "Opened: " + file.string());
    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the file changed";
    ExpectNoDebugger();
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Files, KillerTest, ::testing::ValuesIn(killers::Table()),
                         [](const auto& info) { return info.param.name; });

// --- the worker's own failures -------------------------------------------------------------

class FaultTest : public WorkerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ClearMessageNoDebuggerAndTheNextReportIsWhole) {
    const fs::path file = dir / GetParam().fault;
    fixtures::WriteBytes(file, "");
    const TimeLimit limit(2);
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error) << "reported";
    EXPECT_EQ(outcome.error->what(), GetParam().message(file.string()));
    EXPECT_EQ(worker_runs::WorkerSaid(outcome.error->Details()), GetParam().details);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + file.string()});
    ExpectNoDebugger();
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::ValuesIn(worker_runs::FaultCases(
                             "an access violation", "a stack overflow", "an abort")),
                         [](const auto& info) { return info.param.fault.substr(6); });

TEST(CrashCauseTest, NamesTheExceptionCodes) {
    EXPECT_EQ(CrashCause(0xC0000005), "an access violation");
    EXPECT_EQ(CrashCause(0xC00000FD), "a stack overflow");
    EXPECT_EQ(CrashCause(0xC0000006), "an in-page error");
    EXPECT_EQ(CrashCause(0xC0000135), "exception 0xC0000135");
}

// --- the worker's life ---------------------------------------------------------------------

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

// --- the confinement: what a taken-over worker tries -----------------------------------------

// Whether this runs under Wine, which takes some of the system's limits without enforcing them.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A listener on 127.0.0.1 for the worker to connect to; its port.
class Listener {
  public:
    Listener() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(socket_, 4);
        int size = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        closesocket(socket_);
        WSACleanup();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int Port() const { return port_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// The names of this process's variables, but the worker's own.
std::string SessionVariables() {
    std::string names;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry(p);
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        // Wine's loader gives every process its own WINE... variables and SystemDrive.
        if (name.empty() || name[0] == L'=' || _wcsicmp(name.c_str(), L"SystemRoot") == 0 ||
            _wcsicmp(name.c_str(), L"TEMP") == 0 || _wcsicmp(name.c_str(), L"TMP") == 0 ||
            (UnderWine() && (_wcsnicmp(name.c_str(), L"WINE", 4) == 0 ||
                             _wcsicmp(name.c_str(), L"SystemDrive") == 0))) {
            continue;
        }
        names += (names.empty() ? "" : ",") + std::string(name.begin(), name.end());
    }
    FreeEnvironmentStringsW(block);
    return names;
}

// The reports' own temporary folders in the user's temporary folder.
int ReportFolders() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    int found = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(std::wstring(temp, length)), error)) {
        found += entry.path().filename().wstring().rfind(L"quillmere-report-", 0) == 0;
    }
    return found;
}

// What the system does with an act: Windows refuses it, and Wine too where it enforces the
// layer; where Wine takes the limit without enforcing it the act is done there, and the calls
// that set the layer are shown made and taken by the report's details naming no layer (see
// TheWindowSetsEveryLayerItNames). Low integrity and the job keep neither reads of the user's
// files nor connections from a worker: those acts are done on either system, as is writing in
// the report's own temporary folder, which the window removes after it.
enum class Expected { Refused, RefusedButNotUnderWine, Done };

struct ForbidCase {
    std::string description;
    std::string act;
    Expected expected;
};
void PrintTo(const ForbidCase& c, std::ostream* os) {
    *os << c.act;
}

class ForbiddenActTest : public WorkerTest, public ::testing::WithParamInterface<ForbidCase> {};

TEST_P(ForbiddenActTest, RefusedOrUnderWineTheLayerShownSet) {
    const ForbidCase& act = GetParam();
    constexpr int kSeconds = 3;
    const TimeLimit limit(kSeconds);
    const Listener listener;
    fixtures::WriteBytes(dir / "beside.db", "a file of the user's beside the one asked for");
    const fs::path file = dir / ("fault-forbid-" + act.act);
    std::string targets = "folder=" + dir.Path().string() + "\n" +
                          "beside=" + (dir / "beside.db").string() + "\n" +
                          "port=" + std::to_string(listener.Port()) + "\n" +
                          "window=" + std::to_string(GetCurrentProcessId()) + "\n" +
                          "variables=" + SessionVariables() + "\n" +
                          "seconds=" + std::to_string(kSeconds) + "\n";
    // The memory limit is the file's size and a GiB: the size's own line has a fixed width.
    constexpr std::size_t kMemoryLine = std::string_view("memory=").size() + 20 + 1;
    char memory[32];
    std::snprintf(memory, sizeof memory, "memory=%020llu\n",
                  static_cast<unsigned long long>(targets.size() + kMemoryLine + (1ull << 30)));
    fixtures::WriteBytes(file, targets + memory);

    const int folders = ReportFolders();  // a killed run of the tests leaves its own
    const worker_runs::Outcome outcome = RunInWorker(file);
    if (act.act == "cpu") {
        // On Windows the job may end it a moment before the window's own limit does.
        ASSERT_TRUE(outcome.error) << "the worker spun on";
        if (UnderWine()) {
            EXPECT_EQ(outcome.error->what(),
                      TimeLimitMessage(file.string(), std::chrono::seconds(kSeconds)));
        }
        EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + file.string()});
    } else {
        ASSERT_FALSE(outcome.error) << outcome.error->what() << "\n" << outcome.error->Details();
        ASSERT_EQ(outcome.lines.size(), 2u);
        if (act.expected == Expected::Done ||
            (UnderWine() && act.expected == Expected::RefusedButNotUnderWine)) {
            EXPECT_EQ(outcome.lines[1], act.act + ": done") << "refused now: the table changes";
        } else {
            EXPECT_EQ(outcome.lines[1].rfind(act.act + ": refused (", 0), 0u) << outcome.lines[1];
        }
    }
    if (act.act == "write-outside" && !UnderWine()) {
        EXPECT_FALSE(fs::exists(dir / "written-by-the-worker.txt")) << "written outside its folder";
    }
    EXPECT_TRUE(Processes(L"quillmere-report.exe").empty()) << "a worker left behind";
    EXPECT_EQ(ReportFolders(), folders) << "a report's temporary folder left behind";
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(
    Acts, ForbiddenActTest,
    ::testing::Values(
        // Wine enforces these.
        ForbidCase{"privileges", "privileges", Expected::Refused},
        ForbidCase{"session_environment", "session-environment", Expected::Refused},
        ForbidCase{"leave_job", "leave-job", Expected::Refused},
        // Windows refuses these; Wine takes the token's level, the job's limits and the
        // policies without enforcing them, and its queries of them answer nothing.
        ForbidCase{"write_outside", "write-outside", Expected::RefusedButNotUnderWine},
        ForbidCase{"open_window", "open-window", Expected::RefusedButNotUnderWine},
        ForbidCase{"child_process", "child-process", Expected::RefusedButNotUnderWine},
        ForbidCase{"memory", "memory", Expected::RefusedButNotUnderWine},
        ForbidCase{"integrity", "integrity", Expected::RefusedButNotUnderWine},
        ForbidCase{"job_limits", "job-limits", Expected::RefusedButNotUnderWine},
        ForbidCase{"policies", "policies", Expected::RefusedButNotUnderWine},
        // Ended by the window's own limit under Wine, by the job's first on Windows.
        ForbidCase{"cpu", "cpu", Expected::Refused},
        ForbidCase{"write_private", "write-private", Expected::Done},
        ForbidCase{"read_beside", "read-beside", Expected::Done},
        ForbidCase{"tcp_connect", "tcp-connect", Expected::Done}),
    [](const auto& info) { return info.param.description; });

// Every layer the window and the worker set was taken: a failed report's details name none
// (under Wine this is what shows the layers that Wine takes without enforcing).
TEST_F(WorkerTest, TheWindowSetsEveryLayerItNames) {
    const fs::path file = dir / "fault-exit";
    fixtures::WriteBytes(file, "");
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->Details().find("The report program ran without"), std::string::npos)
        << outcome.error->Details();
}

LONG WINAPI EndWithException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--report") {
        try {
            db_h::LoadDbLibrary();
            // Each line as it comes, so that a caller sees the report running.
            class PrintingPane : public TestPane {
                void Add(const std::string& line) override {
                    std::cout << "| " << line << '\n' << std::flush;
                }
            } pane;
            ReportInWorker(argv[2], pane);
            std::cout << "reported\n" << std::flush;
        } catch (const Error& e) {
            std::cout << e.what() << '\n' << std::flush;
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--alone") {
        // The library in this process, as the window ran it before it had a worker; a crash
        // ends it with its code, without the system's debugger.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(EndWithException);
        try {
            db_h::LoadDbLibrary();
            TestPane pane;
            ReportStatistics(argv[2], pane);
            return kAloneReported;
        } catch (const Error& e) {
            std::cout << e.what() << '\n' << std::flush;
            return kAloneFailed;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
