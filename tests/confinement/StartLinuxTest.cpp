// What the window gives a worker as it starts it, seen from outside in /proc while a real
// program runs started so: the policy's environment only, its three standard streams only, the
// root folder, its own process group, no signal blocked or ignored; and the window itself out
// of reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DbFixtures.h"
#include "InChild.h"
#include "Policy.h"
#include "StartLinux.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Environment(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> variables;
    for (std::string variable; std::getline(file, variable, '\0');) {
        variables.push_back(variable);
    }
    return variables;
}

std::string StatusLine(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return {};
}

// Sets a variable of this process's environment for one scope.
class Variable {
  public:
    Variable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~Variable() { unsetenv(name_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

  private:
    const char* name_;
};

TEST(StartTest, AStartedProgramHasOnlyWhatThePolicyGives) {
    const Variable display("DISPLAY", ":7"), agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
#if defined(QUILLMERE_TESTING)
    const Variable pretend("QUILLMERE_LANDLOCK_ABI", "3");
#endif
    fixtures::TempDir dir;
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());
    const int leftOpen = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: inherited but for the start
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    const auto ignored = std::signal(SIGUSR2, SIG_IGN);
    int streams[2];
    ASSERT_EQ(pipe2(streams, O_CLOEXEC), 0);

    pid_t pid = -1;
    const int result = StartConfinedProcess("/bin/sleep", {"/bin/sleep", "30"}, streams[0],
                                            streams[1], streams[1], pid);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGUSR2, ignored);
    fs::current_path(here);
    close(leftOpen);
    close(streams[0]);
    close(streams[1]);
    ASSERT_EQ(result, 0) << std::strerror(result);

    const std::string proc = "/proc/" + std::to_string(pid);
    // The start returns as the program's exec begins: read it once it sleeps, its start done.
    const auto runState = [&proc] {
        std::string line;
        std::getline(std::ifstream(proc + "/stat"), line);
        return line.substr(line.rfind(')') + 2, 1);
    };
    for (int i = 0; i < 500 && runState() != "S"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
        descriptors.push_back(entry.path().filename().string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    std::vector<std::string> expected;
    for (const char* name : kWorkerEnvironment) {
        if (const char* value = std::getenv(name)) {
            expected.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<std::string> environment = Environment(pid);
    const std::string folder = fs::read_symlink(proc + "/cwd").string();
    std::string stat;
    std::getline(std::ifstream(proc + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, parent, group;
    fields >> state >> parent >> group;
    const std::string blockedMask = StatusLine(pid, "SigBlk"),
                      ignoredMask = StatusLine(pid, "SigIgn");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    std::sort(environment.begin(), environment.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(environment, expected);
#if defined(QUILLMERE_TESTING)
    // The test build passes its switch to the test worker.
    EXPECT_NE(std::find(environment.begin(), environment.end(), "QUILLMERE_LANDLOCK_ABI=3"),
              environment.end());
#endif
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(folder, kWorkerFolder);
    EXPECT_EQ(group, std::to_string(pid)) << "not a process group of its own";
    // The standard signals; the C library's own two above them it leaves as they were.
    const auto standard = [](const std::string& mask) {
        return std::stoull(mask, nullptr, 16) & ((1ULL << (SIGSYS)) - 1);
    };
    EXPECT_EQ(standard(blockedMask), 0u) << blockedMask;
    EXPECT_EQ(standard(ignoredMask), 0u) << ignoredMask;
}

TEST(StartTest, AProgramThatIsNotThereGivesItsError) {
    pid_t pid = -1;
    EXPECT_EQ(
        StartConfinedProcess("/nonexistent/quillmere-report", {"/nonexistent/quillmere-report"},
                             STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, pid),
        ENOENT);
}

// Once it has started a worker the window is not dumpable: no process of the same user reads
// its memory or traces it.
TEST(StartTest, TheWindowIsOutOfReach) {
    const ChildEnd end = InChild([](int said) {
        const int before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        MakeWindowUnreachable();
        Say(said,
            std::to_string(before) + " " + std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)));
    });
    EXPECT_EQ(end.said, "1 0");
}

}  // namespace
