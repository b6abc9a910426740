// The confined worker on Windows tried as a file that took over the library would try it: the
// test build of the worker tries each forbidden act ("fault-forbid-ACT"); the system refuses it,
// or under Wine the layer that forbids it is shown set; the next report is whole.
#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, which would bring the older one

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "DbFixtures.h"
#include "Error.h"
#include "RunMessages.h"
#include "SystemRuns.h"
#include "WorkerTestSupport.h"

namespace {

namespace fs = std::filesystem;

using system_runs::Processes;
using system_runs::UnderWine;
using worker_runs::Outcome;
using worker_runs::RunInWorker;
using worker_runs::TimeLimit;
using WorkerTest = worker_runs::WorkerRunTest;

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
// TheWindowSetsEveryLayerItNames). The token's restricting SIDs keep the worker from opening
// any file by name, a user's, its own folder's or the sockets library: Wine takes them without
// enforcing them. The library's own opens are answered by the worker from the window's handles,
// which Wine runs as Windows does.
enum class Expected { Refused, RefusedButNotUnderWine };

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
    std::string targets =
        "folder=" + dir.Path().string() + "\n" + "beside=" + (dir / "beside.db").string() + "\n" +
        "port=" + std::to_string(listener.Port()) + "\n" +
        "window=" + std::to_string(GetCurrentProcessId()) + "\n" +
        "variables=" + SessionVariables() + "\n" + "seconds=" + std::to_string(kSeconds) + "\n";
    // The memory limit is the file's size and a GiB: the size's own line has a fixed width.
    constexpr std::size_t kMemoryLine = std::string_view("memory=").size() + 20 + 1;
    char memory[32];
    std::snprintf(memory, sizeof memory, "memory=%020llu\n",
                  static_cast<unsigned long long>(targets.size() + kMemoryLine + (1ull << 30)));
    fixtures::WriteBytes(file, targets + memory);
    if (act.act == "extent-folder") {
        // A folder named as the first extent file, a file as the second.
        fs::create_directory(dir / "__dbq.fault-forbid-extent-folder.1");
        fixtures::WriteBytes(dir / "__dbq.fault-forbid-extent-folder.2", "an extent file");
    }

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
        if (UnderWine() && act.expected == Expected::RefusedButNotUnderWine) {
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
        // The worker's own answers to the library's file calls, and its drop of the start
        // token.
        ForbidCase{"library_open", "library-open", Expected::Refused},
        ForbidCase{"extent_folder", "extent-folder", Expected::Refused},
        ForbidCase{"temporary_files", "temporary-files", Expected::Refused},
        ForbidCase{"start_token", "start-token", Expected::Refused},
        // Windows refuses these; Wine takes the token's level, the job's limits and the
        // policies without enforcing them, and its queries of them answer nothing.
        ForbidCase{"write_outside", "write-outside", Expected::RefusedButNotUnderWine},
        ForbidCase{"open_window", "open-window", Expected::RefusedButNotUnderWine},
        ForbidCase{"child_process", "child-process", Expected::RefusedButNotUnderWine},
        ForbidCase{"memory", "memory", Expected::RefusedButNotUnderWine},
        ForbidCase{"integrity", "integrity", Expected::RefusedButNotUnderWine},
        ForbidCase{"job_limits", "job-limits", Expected::RefusedButNotUnderWine},
        ForbidCase{"policies", "policies", Expected::RefusedButNotUnderWine},
        // The restricting SIDs: no open by name of a user's file, of its own folder's, of the
        // sockets library.
        ForbidCase{"restricting_sids", "restricting-sids", Expected::RefusedButNotUnderWine},
        ForbidCase{"read_beside", "read-beside", Expected::RefusedButNotUnderWine},
        ForbidCase{"write_private", "write-private", Expected::RefusedButNotUnderWine},
        ForbidCase{"tcp_connect", "tcp-connect", Expected::RefusedButNotUnderWine},
        // Ended by the window's own limit under Wine, by the job's first on Windows.
        ForbidCase{"cpu", "cpu", Expected::Refused}),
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

}  // namespace
