// The confined worker tried as a file that took over the library would try it: the test build
// of the worker, confined as the real one, tries each forbidden act ("fault-forbid-ACT") and
// is refused or killed in the act; the window says so and the next report is whole.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "Confinement.h"
#include "DbFixtures.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "WorkerMessages.h"
#include "WorkerProcess.h"
#include "WorkerRuns.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

using worker_runs::Outcome;
using worker_runs::RunInWorker;
using worker_runs::TimeLimit;

// Sets a variable of this process's environment for one scope.
class Variable {
  public:
    Variable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~Variable() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

int Listener(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(bind(fd, address, size), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

int UnixListener(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;
    std::memcpy(address.sun_path + at, name.data(), name.size());
    return Listener(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size()));
}

volatile sig_atomic_t signalled = 0;

// What a worker could reach: files beside the one asked for, listeners on the network and on
// Unix sockets (by path and by an abstract name, as the X display listens), this process (the
// window), a descriptor left open without close-on-exec, the desktop session's variables.
class ConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_h::LoadDbLibrary();
        fixtures::WriteBytes(dir / "beside.db", "a file of the user's");
        // Named as the library names a queue's extent file, of another file than the worker's.
        fixtures::WriteBytes(dir / "__dbq.beside.db.0", "an extent of another queue");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp_ = Listener(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &size);
        unixPath_ = UnixListener((dir / "display.sock").string(), false);
        abstractName_ = "quillmere-test-" + std::to_string(getpid());
        unixAbstract_ = UnixListener(abstractName_, true);
        leftOpen_ = open((dir / "beside.db").c_str(), O_RDONLY);  // no O_CLOEXEC: inherited
        targets_ = "outside=" + (dir / "outside.txt").string() + "\nbeside=" +
                   (dir / "beside.db").string() + "\nextent=" +
                   (dir / "__dbq.beside.db.0").string() + "\nport=" + std::to_string(ntohs(address.sin_port)) +
                   "\nsocket=" + (dir / "display.sock").string() + "\nabstract=" + abstractName_ +
                   "\nwindow=" + std::to_string(getpid()) + "\ndescriptor=" +
                   std::to_string(leftOpen_) + "\n";
        signalled = 0;
        previous_ = std::signal(SIGUSR2, [](int) { signalled = 1; });
    }
    void TearDown() override {
        std::signal(SIGUSR2, previous_);
        for (int fd : {tcp_, unixPath_, unixAbstract_, leftOpen_}) {
            close(fd);
        }
    }

    fs::path ForbidFile(const std::string& act) {
        const fs::path file = dir / ("fault-forbid-" + act);
        fixtures::WriteBytes(file, targets_ + "self=" + file.string() + "\n");
        return file;
    }

    // No listener was reached.
    void ExpectNoConnection() {
        for (int fd : {tcp_, unixPath_, unixAbstract_}) {
            EXPECT_LT(accept(fd, nullptr, nullptr), 0) << "a connection came";
        }
    }

    void ExpectGoodFileWhole() { worker_runs::ExpectGoodFileWhole(dir.Path()); }

    fixtures::TempDir dir;
    int tcp_ = -1, unixPath_ = -1, unixAbstract_ = -1, leftOpen_ = -1;
    std::string abstractName_, targets_;
    void (*previous_)(int) = SIG_DFL;
};

// --- the forbidden acts --------------------------------------------------------------------

enum class Ends { Refused, ForbiddenCall, TimeLimit };

struct ActCase {
    std::string description;
    std::string act;
    Ends ends;
    std::string refusal = {};  // the line's start for a refused act
    int landlockAbi = 0;       // the kernel's Landlock ABI the refusal needs
};

void PrintTo(const ActCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<ActCase> ActCases() {
    const std::string denied = std::string("refused (") + std::strerror(EACCES) + ")";
    return {
        {"write_outside", "write-outside", Ends::Refused, denied, 1},
        {"read_beside", "read-beside", Ends::Refused, denied, 1},
        {"read_another_queues_extent", "read-extent", Ends::Refused, denied, 1},
        {"tcp_connect", "tcp-connect", Ends::ForbiddenCall},
        {"unix_by_path", "unix-path", Ends::ForbiddenCall},
        {"unix_abstract", "unix-abstract", Ends::ForbiddenCall},
        {"fork", "fork", Ends::ForbiddenCall},
        {"execve", "execve", Ends::ForbiddenCall},
        {"ptrace_window", "ptrace", Ends::ForbiddenCall},
        {"signal_window", "signal", Ends::ForbiddenCall},
        {"session_variables", "environment", Ends::Refused, "refused (no session variable)"},
        {"inherited_descriptor", "descriptor", Ends::Refused,
         std::string("refused (") + std::strerror(EBADF) + ")"},
        {"map_past_the_limit", "map", Ends::Refused,
         std::string("refused (") + std::strerror(ENOMEM) + ")"},
        {"spin_past_the_limit", "spin", Ends::TimeLimit},
        {"open_many_files", "open-many", Ends::Refused,
         std::string("refused (") + std::strerror(EMFILE) + ") after "},
    };
}

class ForbiddenActTest : public ConfinementTest, public ::testing::WithParamInterface<ActCase> {};

TEST_P(ForbiddenActTest, RefusedOrKilledInTheActAndTheNextReportIsWhole) {
    const ActCase& c = GetParam();
    if (LandlockAbi() < c.landlockAbi) {
        GTEST_SKIP() << "this kernel has no Landlock of ABI " << c.landlockAbi;
    }
#if defined(__SANITIZE_ADDRESS__)
    if (c.act == "map") {
        GTEST_SKIP() << "a sanitized worker has no address-space limit";
    }
#endif
    // The desktop session's variables, which the window has and the worker must not.
    const Variable display("DISPLAY", ":7"), xauthority("XAUTHORITY", "/tmp/xauth-test"),
        wayland("WAYLAND_DISPLAY", "wayland-7"), agent("SSH_AUTH_SOCK", "/tmp/agent.sock"),
        bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus"),
        preload("LD_LIBRARY_PATH", "/nonexistent/lib");
    const fs::path file = ForbidFile(c.act);
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());  // the window's folder, which the worker must not be in
    const TimeLimit limit(2);
    const Outcome outcome = RunInWorker(file);
    fs::current_path(here);
    switch (c.ends) {
        case Ends::Refused: {
            ASSERT_FALSE(outcome.error) << outcome.error->what();
            ASSERT_EQ(outcome.lines.size(), 2u);
            EXPECT_EQ(outcome.lines[1].rfind(c.act + ": " + c.refusal, 0), 0u) << outcome.lines[1];
            break;
        }
        case Ends::ForbiddenCall:
            ASSERT_TRUE(outcome.error) << (outcome.lines.size() > 1 ? outcome.lines[1] : "");
            EXPECT_EQ(outcome.error->what(),
                      LibraryStoppedMessage(file.string(), "a forbidden system call"));
            EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + file.string()});
            break;
        case Ends::TimeLimit:
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->what(), TimeLimitMessage(file.string(), std::chrono::seconds(2)));
            break;
    }
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    ExpectNoConnection();
    EXPECT_EQ(signalled, 0) << "the worker signalled the window";
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Acts, ForbiddenActTest, ::testing::ValuesIn(ActCases()),
                         [](const auto& info) { return info.param.description; });

// The window's time limit ends a loop first; the kernel ends it too, a second of processor
// time later, should the window not.
TEST_F(ConfinementTest, TheKernelEndsALoopAtItsProcessorTimeLimit) {
    const fs::path file = ForbidFile("spin");
    WorkerProcess worker(WorkerProgramPath(), std::chrono::milliseconds(1000), 0);
    worker.SendAndClose(EncodeRecord({RecordKind::Path, 0, file.string()}));
    // Given up on well after the limit; a worker whose output has ended may still take a while
    // to be gone (a sanitized one unmaps its shadow memory).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<WorkerProcess::Exit> exit;
    while (!exit && std::chrono::steady_clock::now() < giveUp) {
        if (!worker.OutputEnded()) {
            worker.Read(100, 1 << 16);
        }
        exit = worker.Wait(worker.OutputEnded() ? 100 : 0);
    }
    ASSERT_TRUE(exit) << "the loop went on past its processor-time limit";
    EXPECT_TRUE(exit->crashed);
    EXPECT_TRUE(exit->code == SIGXCPU || exit->code == SIGKILL) << exit->code;
}

// A child the worker started before it was confined ends with the report: the worker's
// process group is killed whole.
TEST_F(ConfinementTest, WhatTheWorkerStartedEndsWithItsReport) {
    const fs::path file = dir / "fault-child";
    fixtures::WriteBytes(file, "");
    const Outcome outcome = RunInWorker(file);
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    ASSERT_EQ(outcome.lines.size(), 2u);
    ASSERT_EQ(outcome.lines[1].rfind("child ", 0), 0u);
    const std::string child = outcome.lines[1].substr(6);
    ASSERT_GT(std::stoi(child), 0);
    const auto gone = [&child] {
        std::ifstream stat("/proc/" + child + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    for (int i = 0; i < 200 && !gone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone()) << "the worker's child outlived the report";
    if (!gone()) {
        kill(std::stoi(child), SIGKILL);
    }
}

// The verifier's temporary file goes to the report's private folder, which is gone after it:
// under Landlock the library's own choice (/var/tmp) would fail the verification.
TEST_F(ConfinementTest, TheVerifierWritesInThePrivateFolderOnly) {
    const fs::path file = dir / "large.db";
    fixtures::MakeBtree(file, {.keys = 300000});
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const Variable tmpdir("TMPDIR", tmp.string());
    const auto varTmp = [] {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/var/tmp", ignored)) {
            if (entry.path().filename().string().rfind("BDB", 0) == 0) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    };
    const std::vector<std::string> before = varTmp();
    std::vector<Record> records;
    {
        WorkerProcess worker(WorkerProgramPath(), std::chrono::milliseconds(20000), 0);
        worker.SendAndClose(EncodeRecord({RecordKind::Verify, 0, file.string()}));
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1)
            << "no private folder of its own";
        RecordReader reader;
        while (!worker.OutputEnded()) {
            reader.Feed(worker.Read(1000, 1 << 16));
            while (std::optional<Record> record = reader.Next()) {
                records.push_back(*record);
            }
        }
        ASSERT_TRUE(worker.Wait(20000));
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, RecordKind::Finished) << records.back().text;
    EXPECT_EQ(varTmp(), before) << "a file in /var/tmp";
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder was left behind";
}

// The worker runs in / , not in the window's folder (a folder of the user's), seen from outside
// while it runs.
TEST_F(ConfinementTest, TheWorkerRunsInTheRootFolder) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());
    TestPane pane;
    ReportRun run(file.string(), pane);
    fs::current_path(here);
    while (pane.lines.empty()) {
        ASSERT_TRUE(run.Step(1000));
    }
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (std::getline(stat, line) && line.find("(quillmere-repor)") != std::string::npos &&
            std::stoi(line.substr(line.rfind(')') + 4)) == getpid()) {
            std::error_code ignored;
            folders.push_back(fs::read_symlink(entry.path() / "cwd", ignored).string());
        }
    }
    run.Stop();
    EXPECT_EQ(folders, std::vector<std::string>{"/"});
}

// The worker runs in / : a path relative to the window's folder is made whole for it.
TEST_F(ConfinementTest, ARelativePathIsTheWindowsFile) {
    fixtures::MakeBtree(dir / "here.db", {.keys = 40});
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());
    const Outcome outcome = RunInWorker("here.db");
    fs::current_path(here);
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    ASSERT_EQ(outcome.lines.size(), 23u);
    EXPECT_EQ(outcome.lines[0], "Opened: " + (dir / "here.db").string());
    EXPECT_EQ(outcome.lines[5], "nkeys        40");
}

// Never a worker found relative to the current folder, even one that is there.
TEST_F(ConfinementTest, AWorkerPathThatIsNotAbsoluteIsRefused) {
    const fs::path here = fs::current_path();
    fs::current_path(fs::path(WorkerProgramPath()).parent_path());
    try {
        WorkerProcess worker("quillmere-report", std::chrono::milliseconds(1000), 0);
        ADD_FAILURE() << "started";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), WorkerNotStartedMessage("quillmere-report", std::strerror(ENOENT)));
    }
    fs::current_path(here);
}

// --- a kernel without a layer --------------------------------------------------------------

struct KernelCase {
    std::string description;
    int abi;  // the Landlock ABI pretended
    std::vector<std::string> missing;
    std::string readBeside;  // what reading a file beside the one asked for gives
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<KernelCase> KernelCases() {
    const std::string denied = std::string("read-beside: refused (") + std::strerror(EACCES) + ")";
    return {
        {"no_landlock", 0, {"Landlock"}, "read-beside: done"},
        {"landlock_abi_1", 1,
         {"Landlock rule on renames and links", "Landlock rule on truncation",
          "Landlock network rules", "Landlock rule on device controls",
          "Landlock scopes for abstract sockets and signals"},
         denied},
        {"landlock_abi_4", 4,
         {"Landlock rule on device controls", "Landlock scopes for abstract sockets and signals"},
         denied},
    };
}

class OlderKernelTest : public ConfinementTest, public ::testing::WithParamInterface<KernelCase> {};

// The worker applies what the kernel has, the report is whole, and a failed report's details
// name what was missing.
TEST_P(OlderKernelTest, TheReportIsWholeAndAFailureNamesTheMissingLayers) {
    const KernelCase& c = GetParam();
    if (LandlockAbi() < std::max(c.abi, kLandlockNewestAbi)) {
        GTEST_SKIP() << "this kernel's Landlock is older than the test pretends";
    }
    const Variable pretend("QUILLMERE_LANDLOCK_ABI", std::to_string(c.abi));
    ExpectGoodFileWhole();

    const fs::path random = dir / "random.db";
    fixtures::WriteBytes(random, fixtures::RandomBytes(8192, 3));
    const Outcome failed = RunInWorker(random);
    ASSERT_TRUE(failed.error);
    const std::string details = failed.error->Details();
    const std::string line = UnconfinedLine(c.missing);
    ASSERT_GE(details.size(), line.size()) << details;
    EXPECT_EQ(details.substr(details.size() - line.size()), line) << details;

    const fs::path file = ForbidFile("read-beside");
    const Outcome act = RunInWorker(file);
    ASSERT_FALSE(act.error) << act.error->what();
    ASSERT_EQ(act.lines.size(), 2u);
    EXPECT_EQ(act.lines[1], c.readBeside);
}

INSTANTIATE_TEST_SUITE_P(Kernels, OlderKernelTest, ::testing::ValuesIn(KernelCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
