// The worker's life on Linux: it ends with its window, thousands of reports leave nothing behind,
// and a worker that cannot start is named in the box.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DbFixtures.h"
#include "Error.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "Secret.h"
#include "TestPane.h"
#include "WorkerProcess.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

using worker_runs::Outcome;
using worker_runs::RunInWorker;
using WorkerTest = worker_runs::WorkerRunTest;

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(WorkerTest, TenThousandReportsLeaveNoDescriptorMemoryOrChildBehind) {
    const fs::path file = dir / "small.db";
    fixtures::MakeBtree(file, {.keys = 50});
    for (int i = 0; i < 100; ++i) {  // the allocator's and the loader's first growth
        ASSERT_FALSE(RunInWorker(file).error);
    }
    const int descriptors = OpenDescriptors();
    const long resident = ResidentKiB();
    for (int i = 0; i < 10000; ++i) {
        const Outcome outcome = RunInWorker(file);
        ASSERT_FALSE(outcome.error) << i << ": " << outcome.error->what();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_LT(ResidentKiB() - resident, 512) << "KiB grown over 10,000 reports";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left behind";
}

// Workers of this process, by their parent.
std::vector<pid_t> WorkersOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(quillmere-repor") == std::string::npos) {
            continue;
        }
        const pid_t ppid = std::stoi(line.substr(close + 4));
        if (ppid == parent) {
            found.push_back(std::stoi(line));
        }
    }
    return found;
}

TEST_F(WorkerTest, AWorkerDiesWithItsWindow) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        TestPane pane;
        try {
            ReportInWorker(file.string(), pane);
        } catch (...) {
        }
        _exit(0);
    }
    std::vector<pid_t> workers;
    for (int i = 0; i < 500 && workers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = WorkersOf(window);
    }
    ASSERT_EQ(workers.size(), 1u);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);
    // Gone, or dead and waiting for whoever adopted it to reap it.
    const auto gone = [pid = workers[0]] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    for (int i = 0; i < 500 && !gone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone()) << "the worker outlived its window";
}

// A worker is not dumpable from before it reads its request: a process of the same user without
// capabilities (here its window, as another user) cannot read its environment or memory, as it
// could once the exec had made it dumpable again.
TEST_F(WorkerTest, AWorkerIsNotDumpableBeforeItReadsItsRequest) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test's window changes to another user, which takes the superuser";
    }
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(4);
        }
        int answer = 5;
        {
            // Its request never comes: the worker waits for it.
            const WorkerProcess worker(WorkerProgramPath(), "/nowhere.db",
                                       std::chrono::milliseconds(5000), 0);
            std::vector<pid_t> workers;
            for (int i = 0; i < 500 && workers.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                workers = WorkersOf(getpid());
            }
            if (workers.size() == 1) {
                const std::string environment = "/proc/" + std::to_string(workers[0]) + "/environ";
                answer = 6;
                for (int i = 0; i < 200 && answer == 6; ++i) {
                    const int fd = open(environment.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0 && errno == EACCES) {
                        answer = 0;
                    } else {
                        close(fd);
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
            }
        }
        _exit(answer);
    }
    int status = 0;
    ASSERT_EQ(waitpid(window, &status, 0), window);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "4: no change of user, 5: no worker started, 6: its environment stayed readable";
}

// What the kernel shows of a worker to any process of the user: its arguments and its
// environment hold no password, which the request alone carries.
TEST_F(WorkerTest, ThePasswordIsInNoArgumentOrEnvironmentOfTheWorker) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    const std::string secret = "a password seen nowhere";
    Secret password(secret.size());
    password.Append(secret);
    TestPane pane;
    ReportRun run(file.string(), pane, &password);
    std::vector<pid_t> workers;
    for (int i = 0; i < 500 && (workers.empty() || pane.lines.empty()); ++i) {
        run.Step(10);
        workers = WorkersOf(getpid());
    }
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_FALSE(pane.lines.empty()) << "the worker has read its request";
    // The environment is empty but for the test build's switches; the arguments name the
    // worker's program.
    for (const char* part : {"cmdline", "environ"}) {
        const fs::path shownAt = fs::path("/proc") / std::to_string(workers[0]) / part;
        std::ifstream readable(shownAt, std::ios::binary);
        if (!readable.is_open() && std::string(part) == "environ") {
            continue;  // refused outright to a test without the superuser: the worker is not
                       // dumpable
        }
        ASSERT_TRUE(readable.is_open()) << shownAt;
        const std::string shown = fixtures::ReadBytes(shownAt);
        EXPECT_EQ(shown.find(secret), std::string::npos) << part;
        EXPECT_EQ(shown.find("seen nowhere"), std::string::npos) << part;
        if (std::string(part) == "cmdline") {
            EXPECT_NE(shown.find("quillmere-report"), std::string::npos) << shown;
        }
    }
    run.Stop();
}

// A path put in a named pipe's place after the window's own check: each request's worker
// refuses it before anything opens it (an open would wait for a writer that never comes) and
// answers at once, as for any named pipe.
struct PipeRequestCase {
    std::string description;
    RecordKind request;
    std::string failure;  // the answer's text; empty: an identify's unknown kind
};

void PrintTo(const PipeRequestCase& c, std::ostream* os) {
    *os << c.description;
}

class PipeRequestTest : public WorkerTest, public ::testing::WithParamInterface<PipeRequestCase> {};

TEST_P(PipeRequestTest, ANamedPipeIsRefusedAtOnceUnopened) {
    const fs::path pipe = dir / "pipe.db";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    WorkerProcess worker(WorkerProgramPath(), pipe.string(), std::chrono::milliseconds(30000), 0);
    worker.SendAndClose(EncodeRequest(GetParam().request, pipe.string(), Secret()).View());
    // Far past the worker's start: one that waits on the pipe never answers.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    RecordReader reader;
    std::vector<Record> answer;
    while (!worker.OutputEnded() && std::chrono::steady_clock::now() < giveUp) {
        reader.Feed(worker.Read(100, 1 << 16));
        while (const std::optional<Record> record = reader.Next()) {
            if (record->kind != RecordKind::Unconfined) {  // a layer this kernel lacks
                answer.push_back(*record);
            }
        }
    }
    ASSERT_TRUE(worker.OutputEnded()) << "the worker waits on the named pipe";
    const std::optional<WorkerProcess::Exit> exit = worker.Wait(5000);
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->crashed);
    EXPECT_EQ(exit->code, 0u);
    ASSERT_EQ(answer.size(), 1u);
    if (GetParam().failure.empty()) {
        EXPECT_EQ(answer[0].kind, RecordKind::Kind);
        EXPECT_EQ(answer[0].code, static_cast<int>(DB_UNKNOWN));
        EXPECT_FALSE(answer[0].opened);
        EXPECT_EQ(answer[0].magic, 0u);
    } else {
        EXPECT_EQ(answer[0].kind, RecordKind::Failed);
        EXPECT_EQ(answer[0].text, "Cannot open " + pipe.string() + GetParam().failure);
        EXPECT_EQ(answer[0].code, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PipeRequestTest,
    ::testing::Values(PipeRequestCase{"identify", RecordKind::Identify, ""},
                      PipeRequestCase{"report", RecordKind::Report,
                                      ": it is a named pipe (FIFO), not a database file"},
                      PipeRequestCase{"verify", RecordKind::Verify,
                                      ": it is a named pipe (FIFO), not a database file"}),
    [](const auto& info) { return info.param.description; });

// The worker is looked for in the program's own folder only: a copy of this test program in a
// folder of its own reports through whatever worker that folder holds.
struct StartCase {
    std::string description;
    void (*place)(const fs::path& worker);
    std::string reason;
};

std::vector<StartCase> StartCases() {
    return {
        {"missing", [](const fs::path&) {}, std::strerror(ENOENT)},
        {"not_executable",
         [](const fs::path& worker) {
             fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "quillmere-report",
                           worker);
             fs::permissions(worker, fs::perms::owner_read | fs::perms::owner_write);
         },
         std::strerror(EACCES)},
        {"not_a_program",
         [](const fs::path& worker) {
             fixtures::WriteBytes(worker,
                                  "\x7f"
                                  "ELF but nothing after it");
             fs::permissions(worker, fs::perms::owner_all);
         },
         std::strerror(ENOEXEC)},
    };
}

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.description;
}

class WorkerStartTest : public WorkerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(WorkerStartTest, AWorkerThatCannotStartIsNamedInTheBox) {
    const fs::path folder = dir / "program";
    fs::create_directory(folder);
    const fs::path program = folder / "worker_tests";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    GetParam().place(folder / "quillmere-report");
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 10});

    const std::string command = program.string() + " --report " + good.string();
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    EXPECT_EQ(pclose(out), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(
        std::string(line),
        WorkerNotStartedMessage((folder / "quillmere-report").string(), GetParam().reason) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerStartTest, ::testing::ValuesIn(StartCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
