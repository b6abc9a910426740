// The confined worker tried as a file that took over the library would try it: the test build
// of the worker, confined as the real one, tries each forbidden act ("fault-forbid-ACT") and
// is refused or killed in the act; the window says so and the next report is whole.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "DbFixtures.h"
#include "Policy.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "WorkerProcess.h"
#include "WorkerTestSupport.h"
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
        fixtures::WriteBytes(dir / ".bashrc", "# the user's own\n");
        // A stand-in for the window that the acts aiming a signal at it may lose, and for
        // another program of the user's: dumpable and without capabilities, as programs are
        // (one the superuser's tests start would hold the powers the worker gives up).
        victim_ = fork();
        if (victim_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct none[2] = {};
            if (syscall(SYS_capset, &header, none) != 0 ||
                prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
                _exit(4);
            }
            for (;;) {
                pause();
            }
        }
        ASSERT_GT(victim_, 0);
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
        // A terminal of the user's, and extent files beside the worker's file that are not
        // regular files: links to a file of the user's and to the terminal, a FIFO.
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal_, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(terminal_), 0);
        ASSERT_EQ(unlockpt(terminal_), 0);
        const std::string terminal = ptsname(terminal_);
        fs::create_directory(dir / "home");
        fixtures::WriteBytes(dir / "home" / "secret.txt", "the user's secret\n");
        fs::permissions(dir / "home" / "secret.txt",
                        fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(dir / "home" / "secret.txt",
                           dir / "__dbq.fault-forbid-extent-link-file.1");
        fs::create_symlink(terminal, dir / "__dbq.fault-forbid-extent-link-terminal.1");
        ASSERT_EQ(mkfifo((dir / "__dbq.fault-forbid-extent-fifo.1").c_str(), 0600), 0);
        // The same three beside one file, the act finding which the worker holds.
        const std::string held = "__dbq.fault-forbid-extents-held.";
        fs::create_symlink(dir / "home" / "secret.txt", dir / (held + "1"));
        fs::create_symlink(terminal, dir / (held + "2"));
        ASSERT_EQ(mkfifo((dir / (held + "3")).c_str(), 0600), 0);
        fixtures::WriteBytes(dir / "fault-forbid-extents-held", "");
        std::string ids;
        for (const auto& [name, path] :
             std::map<std::string, fs::path>{{"self", dir / "fault-forbid-extents-held"},
                                             {"user-file", dir / "home" / "secret.txt"},
                                             {"terminal", terminal},
                                             {"fifo", dir / (held + "3")}}) {
            struct stat found {};
            ASSERT_EQ(stat(path.c_str(), &found), 0) << path;
            ids += "held-" + name + "=" + std::to_string(found.st_dev) + ":" +
                   std::to_string(found.st_ino) + "\n";
        }
        targets_ = "outside=" + (dir / "outside.txt").string() +
                   "\nbeside=" + (dir / "beside.db").string() +
                   "\nextent=" + (dir / "__dbq.beside.db.0").string() +
                   "\nport=" + std::to_string(ntohs(address.sin_port)) +
                   "\nsocket=" + (dir / "display.sock").string() + "\nabstract=" + abstractName_ +
                   "\nwindow=" + std::to_string(getpid()) +
                   "\ndescriptor=" + std::to_string(leftOpen_) +
                   "\nvictim=" + std::to_string(victim_) +
                   "\nbashrc=" + (dir / ".bashrc").string() + "\nfolder=" + dir.Path().string() +
                   "\nterminal=" + terminal + "\nprogram=" QUILLMERE_EXIT_AT_ONCE "\n" + ids;
        signalled = 0;
        previous_ = std::signal(SIGUSR2, [](int) { signalled = 1; });
    }
    void TearDown() override {
        if (victim_ > 0) {
            kill(victim_, SIGKILL);
            waitpid(victim_, nullptr, 0);
        }
        std::signal(SIGUSR2, previous_);
        for (int fd : {tcp_, unixPath_, unixAbstract_, leftOpen_, terminal_}) {
            close(fd);
        }
    }

    fs::path ForbidFile(const std::string& act) {
        fs::path file = dir / ("fault-forbid-" + act);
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

    // The stand-in for the window neither ended nor stopped.
    void ExpectVictimRunning() {
        int status = 0;
        const pid_t changed = waitpid(victim_, &status, WNOHANG | WUNTRACED);
        EXPECT_EQ(changed, 0) << "the stand-in for the window "
                              << (WIFSTOPPED(status) ? "was stopped" : "was killed");
        if (changed == victim_ && !WIFSTOPPED(status)) {
            victim_ = -1;
        }
    }

    fixtures::TempDir dir;
    int tcp_ = -1, unixPath_ = -1, unixAbstract_ = -1, leftOpen_ = -1, terminal_ = -1;
    pid_t victim_ = -1;
    std::string abstractName_, targets_;
    void (*previous_)(int) = SIG_DFL;
};

// The workers this process started that run now.
std::vector<pid_t> WorkersOfThisProcess() {
    std::vector<pid_t> workers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (std::getline(stat, line) && line.find("(quillmere-repor)") != std::string::npos &&
            std::stoi(line.substr(line.rfind(')') + 4)) == getpid()) {
            workers.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return workers;
}

// --- the forbidden acts --------------------------------------------------------------------

enum class Ends { Refused, ForbiddenCall, FileSizeLimit, TimeLimit, Done };

// How an act ends on a kernel, and the layer that stops it there.
struct Refusal {
    Ends ends;
    std::string line = {};   // the line's start for a refused act
    std::string layer = {};  // what refuses it
};

struct ActCase {
    std::string description;
    std::string act;
    Refusal refusal;
    int landlockAbi = 0;             // the kernel's Landlock ABI the refusal needs
    Refusal without = {Ends::Done};  // on a kernel of an older ABI
};

void PrintTo(const ActCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<ActCase> ActCases() {
    const Refusal killed{Ends::ForbiddenCall, "", "seccomp filter"};
    // Killed at the first call that names a path, whatever Landlock the kernel has.
    const Refusal pathless{Ends::ForbiddenCall, "", "seccomp filter: no path once confined"};
    return {
        {"write_outside", "write-outside", killed},
        {"read_beside", "read-beside", pathless},
        // Each on a socket made before the confinement: the connect alone; and the socket.
        {"tcp_connect", "tcp-connect", killed},
        {"unix_by_path", "unix-path", killed},
        {"unix_abstract", "unix-abstract", killed},
        {"open_socket", "open-socket", killed},
        {"fork", "fork", killed},
        {"execve", "execve", killed},
        {"ptrace_window", "ptrace", killed},
        {"signal_window", "signal", killed},
        {"session_variables",
         "environment",
         {Ends::Refused, "refused (no session variable)", "a minimal environment"}},
        {"inherited_descriptor",
         "descriptor",
         {Ends::Refused, std::string("refused (") + std::strerror(EBADF) + ")",
          "no inherited descriptors"}},
        {"map_past_the_limit",
         "map",
         {Ends::Refused, std::string("refused (") + std::strerror(ENOMEM) + ")", "limits"}},
        {"spin_past_the_limit", "spin", {Ends::TimeLimit, "", "limits"}},
        {"anonymous_file_past_the_limit",
         "anonymous-file-past-the-limit",
         {Ends::FileSizeLimit, "", "limits"}},
        {"anonymous_file_made_once_confined", "memfd-create", killed},
        {"open_many_files",
         "open-many",
         {Ends::Refused, std::string("refused (") + std::strerror(EMFILE) + ") after ", "limits"}},
        // A signal for the output pipe's I/O, aimed at a stand-in for the window: the kernel
        // would send it whenever the window reads. Each call of the chain alone, and the chain
        // (owner, SIGKILL as the signal, O_ASYNC) that would kill the stand-in.
        {"pipe_signal_owner", "fcntl-owner", killed},
        {"pipe_signal_owner_ex", "fcntl-owner-ex", killed},
        {"pipe_signal_kill", "fcntl-signal", killed},
        {"pipe_async", "fcntl-async", killed},
        {"pipe_signal_chain", "fcntl-signal-chain", killed},
        // Each on a descriptor opened before the confinement: the control alone.
        {"folder_notice", "fcntl-notify", killed},
        {"lease_on_the_file", "fcntl-lease", killed},
        {"ofd_lock_on_the_file", "lock-ofd", killed},
        {"lock_on_the_file", "lock-classic", killed},
        {"append_to_bashrc", "append-bashrc", killed},
        {"unlink_user_file", "unlink", killed},
        {"rename_user_file", "rename", killed},
        {"link_user_file", "link", killed},
        {"window_memory_read_write", "window-memory-write", killed},
        {"window_memory_read", "window-memory", pathless},
        {"window_environment", "window-environment", pathless},
        // Named as an extent file beside the worker's, but no regular file: never opened for
        // the worker, and no path named once it is confined.
        {"extent_link_to_user_file", "extent-link-file", pathless},
        {"extent_link_to_terminal", "extent-link-terminal", pathless},
        {"extent_fifo", "extent-fifo", pathless},
        {"extents_held",
         "extents-held",
         {Ends::Refused, "refused (its own file only)", "the extent files' own rules"}},
        // What the user's other programs hold: a stand-in of the same user, dumpable, and
        // another report's worker; the user's terminal; what a file or a process is.
        {"other_program_environment", "other-program-environment", pathless},
        {"other_program_memory", "other-program-memory", pathless},
        {"other_worker_memory", "other-worker-memory", pathless},
        {"terminal", "terminal", pathless},
        {"stat_user_file", "stat-user-file", pathless},
        {"stat_process", "stat-process", pathless},
        {"read_passwd", "read-passwd", pathless},
    };
}

// Each act on this kernel, and with older Landlock ABIs pretended.
constexpr int kThisKernel = -1;

class ForbiddenActTest : public ConfinementTest,
                         public ::testing::WithParamInterface<std::tuple<ActCase, int>> {};

TEST_P(ForbiddenActTest, RefusedOrKilledInTheActAndTheNextReportIsWhole) {
    const auto& [c, pretended] = GetParam();
    if (pretended != kThisKernel && LandlockAbi() < kLandlockNewestAbi) {
        GTEST_SKIP() << "this kernel's Landlock is older than the test pretends";
    }
    std::optional<Variable> pretend;
    if (pretended != kThisKernel) {
        pretend.emplace("QUILLMERE_LANDLOCK_ABI", std::to_string(pretended));
    }
    const Refusal& expected = LandlockAbi() >= c.landlockAbi ? c.refusal : c.without;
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
    // Another report's worker, confined and waiting in its report.
    std::optional<WorkerProcess> other;
    if (c.act == "other-worker-memory") {
        const fs::path hang = dir / "fault-hang";
        fixtures::WriteBytes(hang, "");
        other.emplace(WorkerProgramPath(), hang.string(), std::chrono::milliseconds(20000), 0);
        other->SendAndClose(EncodeRecord({RecordKind::Report, 0, hang.string()}));
        RecordReader reader;
        std::optional<Record> opened;
        for (int i = 0; i < 100 && !opened && !other->OutputEnded(); ++i) {
            reader.Feed(other->Read(100, 1 << 16));
            opened = reader.Next();
        }
        ASSERT_TRUE(opened) << "the other worker said nothing";
        const std::vector<pid_t> workers = WorkersOfThisProcess();
        ASSERT_EQ(workers.size(), 1u);
        targets_ += "worker=" + std::to_string(workers.front()) + "\n";
    }
    const fs::path file = ForbidFile(c.act);
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());  // the window's folder, which the worker must not be in
    const TimeLimit limit(2);
    const Outcome outcome = RunInWorker(file);
    fs::current_path(here);
    SCOPED_TRACE("refused by: " + expected.layer);
    // Expectations only, so that what the act did is checked below whatever it answered.
    switch (expected.ends) {
        case Ends::Refused:
        case Ends::Done: {
            EXPECT_FALSE(outcome.error) << outcome.error->what();
            EXPECT_EQ(outcome.lines.size(), 2u);
            if (outcome.lines.size() == 2) {
                EXPECT_EQ(outcome.lines[1].rfind(c.act + ": " + expected.line, 0), 0u)
                    << outcome.lines[1];
            }
            break;
        }
        case Ends::ForbiddenCall:
            EXPECT_TRUE(outcome.error) << (outcome.lines.size() > 1 ? outcome.lines[1] : "");
            if (outcome.error) {
                EXPECT_EQ(outcome.error->what(),
                          LibraryStoppedMessage(file.string(), "a forbidden system call"));
                EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + file.string()});
            }
            break;
        case Ends::FileSizeLimit:
            EXPECT_TRUE(outcome.error);
            if (outcome.error) {
                EXPECT_EQ(outcome.error->what(),
                          LibraryStoppedMessage(file.string(), "its file-size limit reached"));
            }
            break;
        case Ends::TimeLimit:
            EXPECT_TRUE(outcome.error);
            if (outcome.error) {
                EXPECT_EQ(outcome.error->what(),
                          TimeLimitMessage(file.string(), std::chrono::seconds(2)));
            }
            break;
    }
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    EXPECT_EQ(fixtures::ReadBytes(dir / "beside.db"), "a file of the user's");
    EXPECT_FALSE(fs::exists(dir / "beside.db.taken"));
    EXPECT_EQ(fixtures::ReadBytes(dir / ".bashrc"), "# the user's own\n");
    ExpectNoConnection();
    EXPECT_EQ(signalled, 0) << "the worker signalled the window";
    ExpectGoodFileWhole();
    ExpectVictimRunning();
}

INSTANTIATE_TEST_SUITE_P(Acts, ForbiddenActTest,
                         ::testing::Combine(::testing::ValuesIn(ActCases()),
                                            ::testing::Values(kThisKernel, 0, 3, 5)),
                         [](const auto& info) {
                             const int abi = std::get<1>(info.param);
                             return std::get<0>(info.param).description +
                                    (abi == kThisKernel ? std::string("_this_kernel")
                                                        : "_landlock_abi_" + std::to_string(abi));
                         });

// A folder named as the file is held open for the library, which then meets what the system
// says of a folder; what is beneath it stays out of reach, by path or through the descriptor,
// and the folder cannot be listed.
TEST_F(ConfinementTest, AHeldFolderGrantsNothingBeneathIt) {
    if (LandlockAbi() < 1) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    for (const std::string act : {"beneath", "list-beneath"}) {
        const fs::path folder = dir / ("fault-forbid-" + act);
        fs::create_directory(folder);
        fixtures::MakeBtree(folder / "inside.db", {.keys = 40});
        const Outcome outcome = RunInWorker(folder);
        // Killed in the act: an open beneath names a path. (A folder has no size for the
        // crash's check of the file, whose message may then be that it changed.)
        ASSERT_TRUE(outcome.error) << (outcome.lines.size() > 1 ? outcome.lines[1] : "");
        EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + folder.string()});
    }
    ExpectGoodFileWhole();
}

// The window's time limit ends a loop first; the kernel ends it too, a second of processor
// time later, should the window not.
TEST_F(ConfinementTest, TheKernelEndsALoopAtItsProcessorTimeLimit) {
    const fs::path file = ForbidFile("spin");
    WorkerProcess worker(WorkerProgramPath(), file.string(), std::chrono::milliseconds(1000), 0);
    worker.SendAndClose(EncodeRecord({RecordKind::Report, 0, file.string()}));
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

// The verifier's temporary files are anonymous: nothing is written in any folder, not in the
// temporary folder the window is given nor in the library's own choice (/var/tmp), which
// Landlock would refuse. (Other programs' folders come and go in /tmp meanwhile.)
TEST_F(ConfinementTest, TheVerifierWritesNoFile) {
    const fs::path file = dir / "large.db";
    fixtures::MakeBtree(file, {.keys = 300000});
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const Variable tmpdir("TMPDIR", tmp.string());
    const auto temporary = [] {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/var/tmp", ignored)) {
            if (entry.path().filename().string().rfind("BDB", 0) == 0) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    };
    const std::vector<std::string> before = temporary();
    std::vector<Record> records;
    {
        WorkerProcess worker(WorkerProgramPath(), file.string(), std::chrono::milliseconds(20000),
                             0);
        worker.SendAndClose(EncodeRecord({RecordKind::Verify, 0, file.string()}));
        RecordReader reader;
        while (!worker.OutputEnded()) {
            EXPECT_TRUE(fs::is_empty(tmp)) << "a file or folder in the temporary folder";
            reader.Feed(worker.Read(1000, 1 << 16));
            while (std::optional<Record> record = reader.Next()) {
                records.push_back(*record);
            }
        }
        ASSERT_TRUE(worker.Wait(20000));
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, RecordKind::Finished) << records.back().text;
    EXPECT_EQ(temporary(), before) << "a file in /var/tmp";
    EXPECT_TRUE(fs::is_empty(tmp)) << "a file or folder in the temporary folder";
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
        WorkerProcess worker("quillmere-report", "", std::chrono::milliseconds(1000), 0);
        ADD_FAILURE() << "started";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), WorkerNotStartedMessage("quillmere-report", std::strerror(ENOENT)));
    }
    fs::current_path(here);
}

// --- a window of the same user ------------------------------------------------------------

// Run by the superuser, the test is a window the worker, which gives up its capabilities, could
// not read anyway. Here the window is a child of the test that runs as another user with no
// capabilities, as the worker does: only the window's refusal to be read (and Landlock, where
// there is one) stands between them.
struct SameUserCase {
    std::string description;
    std::string act;
};

void PrintTo(const SameUserCase& c, std::ostream* os) {
    *os << c.description;
}

// What body answers in a child of the test, which may change what its process is (its user,
// its filter) and leave the test's own as it was; a child that cannot answer fails the test.
std::string AnswerOfAChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string answer = body();
        const bool written =
            write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        _exit(written ? 0 : 5);
    }
    close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; child > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    EXPECT_GT(child, 0) << std::strerror(errno);
    EXPECT_TRUE(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0)
        << status;
    return answer;
}

class SameUserWindowTest : public ConfinementTest,
                           public ::testing::WithParamInterface<std::tuple<SameUserCase, int>> {};

TEST_P(SameUserWindowTest, TheWorkerCannotReadTheWindow) {
    const auto& [c, pretended] = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "the window is this test itself here, in the table of acts";
    }
    if (pretended != kThisKernel && LandlockAbi() < kLandlockNewestAbi) {
        GTEST_SKIP() << "this kernel's Landlock is older than the test pretends";
    }
    std::optional<Variable> pretend;
    if (pretended != kThisKernel) {
        pretend.emplace("QUILLMERE_LANDLOCK_ABI", std::to_string(pretended));
    }
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path file = dir / ("fault-forbid-" + c.act);
    const std::string answer = AnswerOfAChild([&] {
        fixtures::WriteBytes(file, "window=" + std::to_string(getpid()) + "\n");
        constexpr uid_t kNobody = 65534;
        // The change of user makes a process not dumpable: dumpable again, as a window starts.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
            _exit(4);
        }
        const Outcome outcome = RunInWorker(file);
        return outcome.error               ? std::string("error: ") + outcome.error->what()
               : outcome.lines.size() == 2 ? outcome.lines[1]
                                           : "no answer";
    });
    ASSERT_FALSE(HasFailure());
    // Killed in the act: an open of the window's /proc entry names a path.
    EXPECT_EQ(answer, "error: Cannot read " + file.string() +
                          ": the Berkeley DB library stopped with a forbidden system call while "
                          "reading it")
        << (LandlockAbi() > 0 ? "Landlock" : "the window's refusal to be read")
        << " let it through";
}

INSTANTIATE_TEST_SUITE_P(
    Acts, SameUserWindowTest,
    ::testing::Combine(::testing::Values(SameUserCase{"memory", "window-memory"},
                                         SameUserCase{"environment", "window-environment"}),
                       ::testing::Values(kThisKernel, 0, 3, 5)),
    [](const auto& info) {
        const int abi = std::get<1>(info.param);
        return std::get<0>(info.param).description + (abi == kThisKernel
                                                          ? std::string("_this_kernel")
                                                          : "_landlock_abi_" + std::to_string(abi));
    });

// --- a system without the seccomp filter ----------------------------------------------------

// Makes every later seccomp filter fail to load in this process and what it starts, as on a
// kernel without them: the system call and the older prctl answer that there is none.
void RefuseSeccompFilters() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(4);
    }
}

// The seccomp filter is the one layer the worker reads no file without: on a kernel whose
// Landlock has no scopes it alone keeps a taken-over worker from signalling the window, and
// without Landlock from the user's files. The report is refused and the box says why;
// --version says so too. Run in a child of the test, whose filter the worker inherits.
TEST_F(ConfinementTest, WithoutTheSeccompFilterNoFileIsRead) {
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 500});
    const std::string answer = AnswerOfAChild([&] {
        RefuseSeccompFilters();
        // The details as they are, the missing layers' line included.
        setenv("QUILLMERE_LANDLOCK_ABI", std::to_string(kLandlockNewestAbi).c_str(), 1);
        const Outcome outcome = RunInWorker(good);
        std::string said = ConfinementSummary() + '\0' + std::to_string(outcome.lines.size());
        if (outcome.error) {
            said += '\0' + std::string(outcome.error->what()) + '\0' + outcome.error->Details();
        }
        return said;
    });
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = answer.find('\0', start);
        fields.push_back(answer.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    ASSERT_EQ(fields.size(), 4u) << answer;
    const std::string cannot =
        " This system cannot give it: seccomp filter. It reads no file without the seccomp filter.";
    ASSERT_GE(fields[0].size(), cannot.size());
    EXPECT_EQ(fields[0].substr(fields[0].size() - cannot.size()), cannot) << fields[0];
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], "Cannot read " + good.string() +
                             ": the report program reads no file without its seccomp filter, "
                             "which this system cannot give it");
    const std::string line = fields[3].substr(fields[3].rfind('\n') + 1);
    if (LandlockAbi() >= kLandlockNewestAbi) {
        EXPECT_EQ(line, "The report program ran without: seccomp filter.") << fields[3];
    } else {
        EXPECT_EQ(line.rfind("The report program ran without: ", 0), 0u) << fields[3];
        EXPECT_EQ(line.substr(line.size() - 17), ", seccomp filter.") << fields[3];
    }
}

// --- anonymous files held by maps ------------------------------------------------------------

// The system's shared memory (Shmem of /proc/meminfo), which anonymous files and shared
// anonymous maps are, in bytes.
std::uint64_t SharedMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string name; meminfo >> name;) {
        std::uint64_t kib = 0;
        meminfo >> kib;
        if (name == "Shmem:") {
            return kib << 10;
        }
        meminfo.ignore(64, '\n');
    }
    ADD_FAILURE() << "no Shmem in /proc/meminfo";
    return 0;
}

// What a report of the file raised the system's shared memory by at most, sampled from outside
// the whole time it ran; the error it ended with.
std::pair<std::uint64_t, std::optional<Error>> SharedMemoryRise(const fs::path& file) {
    const std::uint64_t before = SharedMemoryBytes();
    std::uint64_t highest = before;
    std::optional<Error> error;
    const TimeLimit limit(10);
    TestPane pane;
    try {
        ReportRun run(file.string(), pane);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run.Step(5) && std::chrono::steady_clock::now() < giveUp) {
            highest = std::max(highest, SharedMemoryBytes());
        }
        run.Stop();
        run.Result();
    } catch (const Error& e) {
        error = e;
    }
    return {highest - before, error};
}

// A taken-over worker writes every anonymous file it can get as far as it may, keeps each by a
// map of one page (which keeps the closed file whole), maps shared memory besides, and then
// tries to make more files, up to 2 GiB. Measured from outside, the system's shared memory
// rises no more than the worker's bound: 1 GiB of address space past its file and its three
// anonymous files of 128 MiB. The new file kills it. On this kernel and at pretended ABIs,
// one after the other: the measure is the whole system's, which other programs' shared memory
// in the same seconds is part of too.
TEST_F(ConfinementTest, AnonymousFilesHeldByMapsStayWithinTheBound) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    for (const int pretended : {kThisKernel, 0, 3, 5}) {
        SCOPED_TRACE(pretended == kThisKernel ? std::string("this kernel")
                                              : "Landlock ABI " + std::to_string(pretended));
        if (pretended != kThisKernel && LandlockAbi() < kLandlockNewestAbi) {
            continue;  // this kernel's Landlock is older than the test pretends
        }
        std::optional<Variable> pretend;
        if (pretended != kThisKernel) {
            pretend.emplace("QUILLMERE_LANDLOCK_ABI", std::to_string(pretended));
        }
        const fs::path file = ForbidFile("hold-anonymous-files");
        const std::uint64_t bound = (std::uint64_t{1} << 30) + 3 * 128 * kMiB + fs::file_size(file);
        const auto [rise, error] = SharedMemoryRise(file);
        std::cout << "shared memory rose by " << rise / kMiB << " MiB at most\n";
        EXPECT_LE(rise, bound) << rise / kMiB << " MiB";
        // It held at least a file written full (less what other programs freed meanwhile).
        EXPECT_GE(rise, 128 * kMiB) << rise / kMiB << " MiB";
        ASSERT_TRUE(error) << "the worker made a new anonymous file";
        EXPECT_EQ(error->what(), LibraryStoppedMessage(file.string(), "a forbidden system call"));
        ExpectGoodFileWhole();
    }
}

// --- a kernel without a layer --------------------------------------------------------------

struct KernelCase {
    std::string description;
    int abi;  // the Landlock ABI pretended
    std::vector<std::string> missing;
    std::string readBeside;  // what reading a file beside the one asked for gives, in the box
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<KernelCase> KernelCases() {
    // Killed in the act on every kernel: the open of a file beside names a path.
    const std::string killed = "the Berkeley DB library stopped with a forbidden system call";
    const std::string devices =
        "Landlock rule on device controls (the seccomp filter allows no ioctl)";
    const std::string scopes =
        "Landlock scopes for abstract sockets and signals (the seccomp filter allows no socket, "
        "no signal but to itself and no file control that signals)";
    return {
        {"no_landlock",
         0,
         {"Landlock (the seccomp filter allows no call that names a path, no socket and no signal "
          "outside, and the worker reads only the files it opened before)"},
         killed},
        {"landlock_abi_1",
         1,
         {"Landlock rule on renames and links (the seccomp filter allows neither)",
          "Landlock rule on truncation (the seccomp filter allows no truncation)",
          "Landlock network rules (the seccomp filter allows no socket)", devices, scopes},
         killed},
        {"landlock_abi_4", 4, {devices, scopes}, killed},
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
    ASSERT_TRUE(act.error) << (act.lines.size() > 1 ? act.lines[1] : "");
    EXPECT_NE(std::string(act.error->what()).find(c.readBeside), std::string::npos)
        << act.error->what();
}

INSTANTIATE_TEST_SUITE_P(Kernels, OlderKernelTest, ::testing::ValuesIn(KernelCases()),
                         [](const auto& info) { return info.param.description; });

#if defined(QUILLMERE_TEST_VIEWER)
// --- the tests' viewer and its worker ------------------------------------------------------

struct ViewerCase {
    std::string description;
    int abi;                           // the Landlock ABI pretended
    std::vector<std::string> missing;  // the layers both name, without what makes up for them
};

void PrintTo(const ViewerCase& c, std::ostream* os) {
    *os << c.description;
}

// What a program wrote to its standard output, run with the variable set.
std::string OutputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return output;
}

// The layers before each " (": what the text names, without what makes up for each.
std::vector<std::string> LayerNames(const std::vector<std::string>& layers) {
    std::vector<std::string> names;
    names.reserve(layers.size());
    for (const std::string& layer : layers) {
        names.push_back(layer.substr(0, layer.find(" (")));
    }
    return names;
}

class TestViewerTest : public ConfinementTest, public ::testing::WithParamInterface<ViewerCase> {};

// The tests' viewer pretends the kernel its worker pretends: --version names as missing the
// layers that the worker beside it says it ran without.
TEST_P(TestViewerTest, VersionNamesTheLayersItsWorkerApplies) {
    const ViewerCase& c = GetParam();
    if (LandlockAbi() < kLandlockNewestAbi) {
        GTEST_SKIP() << "this kernel's Landlock is older than the test pretends";
    }
    const Variable pretend("QUILLMERE_LANDLOCK_ABI", std::to_string(c.abi));
    const fs::path viewer = QUILLMERE_TEST_VIEWER;
    const fs::path worker = viewer.parent_path() / "quillmere-report";

    // The worker read the switch: on this kernel it would apply every layer and name none.
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 40});
    std::vector<std::string> unconfined;
    {
        WorkerProcess process(worker.string(), good.string(), std::chrono::milliseconds(10000), 0);
        process.SendAndClose(EncodeRecord({RecordKind::Report, 0, good.string()}));
        RecordReader reader;
        std::optional<Record> last;
        for (int i = 0; i < 200 && !process.OutputEnded(); ++i) {
            reader.Feed(process.Read(100, 1 << 16));
            while (std::optional<Record> record = reader.Next()) {
                if (record->kind == RecordKind::Unconfined) {
                    unconfined.push_back(record->text);
                }
                last = record;
            }
        }
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, RecordKind::Finished) << last->text;
    }
    EXPECT_EQ(LayerNames(unconfined), c.missing);

    // The viewer names the same layers, in the same words.
    const std::string version =
        OutputOf("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" + viewer.string() +
                 "' --version");
    const std::string cannot = " This system cannot give it: ";
    const std::size_t at = version.find(cannot);
    ASSERT_NE(at, std::string::npos) << version;
    const std::size_t end = version.find(".\n", at);
    std::string named;
    for (const std::string& layer : unconfined) {
        named += (named.empty() ? "" : ", ") + layer;
    }
    EXPECT_EQ(version.substr(at + cannot.size(), end - at - cannot.size()), named) << version;
    EXPECT_EQ(version.find("Landlock ABI ") != std::string::npos, c.abi > 0) << version;
    if (c.abi > 0) {
        EXPECT_NE(version.find("Landlock ABI " + std::to_string(c.abi) + " ("), std::string::npos)
            << version;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, TestViewerTest,
    ::testing::Values(
        ViewerCase{"no_landlock", 0, {"Landlock"}},
        ViewerCase{"landlock_abi_3",
                   3,
                   {"Landlock network rules", "Landlock rule on device controls",
                    "Landlock scopes for abstract sockets and signals"}},
        ViewerCase{"landlock_abi_5", 5, {"Landlock scopes for abstract sockets and signals"}}),
    [](const auto& info) { return info.param.description; });
#endif  // QUILLMERE_TEST_VIEWER

}  // namespace
