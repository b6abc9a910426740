/*
 * Runs a report in a forked child and turns what comes back through a pipe, together with the exit
 * status, into a ChildReport. RunChild either sends NUL-separated fields starting with R or E and
 * exits with 0, or sends a C record from the signal handler before it dies. ReportInChild reads
 * until end of file or the deadline, reaps the child and then picks the outcome, with the wait
 * status ranking above the text. The two sides agree on the fields by position alone, so they must
 * change together.
 */
#include "ChildReport.h"

#include <execinfo.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Error.h"
#include "ReportRun.h"
#include "TestPane.h"

namespace {

constexpr uid_t kNobody = 65534;

// A pipe may take only part of the text at a time, so the rest is offered again. When a write
// fails the child leaves with status 3, which the parent shows in its message.
void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) {
            _exit(3);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int crashFd = -1;

// Writes the innermost frames to the parent, then dies of the same signal.
void OnCrash(int signal) {
    void* frames[8];
    int count = backtrace(frames, 8);
    const char tag[] = "C";
    // Two bytes go out, the C and the NUL that ends the array: the prefix ReportInChild looks for.
    [[maybe_unused]] ssize_t ignored = write(crashFd, tag, 2);
    // The first two frames are this handler and the signal's return stub, so at most six of the
    // eight are sent.
    backtrace_symbols_fd(frames + 2, count > 2 ? count - 2 : 0, crashFd);
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this one takes effect on return, and the
    // default action then lets the parent see a death by signal.
    raise(signal);
}

// Notes, when the report has opened the file, whether the file is mapped into the process.
class WatchingPane : public TestPane {
  public:
    explicit WatchingPane(std::string path) : path_(std::move(path)) {}
    void Add(const std::string& line) override {
        if (line.rfind("Opened: ", 0) == 0) {
            mappedWhileOpen = FileMapped(path_);
        }
        TestPane::Add(line);
    }
    bool mappedWhileOpen = false;

  private:
    std::string path_;
};

// Fields are separated by NUL bytes: kind, message, details, then-reported, mapped, then the
// lines.
[[noreturn]] void RunChild(int fd, const std::string& path, const ChildOptions& options) {
    // Groups go before the user, because after setuid the process may no longer change them.
    if (options.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(4);
        }
    }
    void* warmUp[1];
    backtrace(warmUp, 1);  // loads what backtrace needs before any crash
    crashFd = fd;
    // Its own stack, so that a stack overflow is reported too.
    static char altStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(s, &action, nullptr);
    }
    WatchingPane pane(path);
    std::string out;
    try {
        if (options.inWorker) {
            ReportInWorker(path, pane);
        } else {
            ReportStatistics(path, pane);
        }
        // The two empty fields stand for message and details, so that the later ones keep their
        // places.
        out = std::string("R") + '\0' + '\0';
    } catch (const Error& e) {
        out = std::string("E") + '\0' + e.what() + '\0' + e.Details();
    }
    // Copied now, because the second report works on the same pane.
    std::vector<std::string> lines = pane.lines;
    const bool mapped = pane.mappedWhileOpen;
    bool thenReported = false;
    if (!options.thenPath.empty()) {
        try {
            ReportStatistics(options.thenPath, pane);
            thenReported = pane.lines.size() == 23;
        } catch (const Error&) {
        }
    }
    out += '\0' + std::string(thenReported ? "1" : "0");
    out += '\0' + std::string(mapped ? "1" : "0");
    for (const std::string& line : lines) {
        out += '\0' + line;
    }
    WriteAll(fd, out);
    // Skips the exit handlers and stdio buffers that the fork copied from the test program.
    _exit(0);
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\0', start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

}  // namespace

bool FileMapped(const std::string& path) {
    std::error_code missing;
    // The kernel lists resolved paths, so links are followed first.
    const std::string name = std::filesystem::canonical(path, missing).string();
    if (missing) {
        return false;
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

ChildReport ReportInChild(const std::string& path, const ChildOptions& options) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], path, options);
    }
    // If the parent kept this end open, read would never give end of file.
    close(fds[1]);

    ChildReport result;
    std::string received;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // that time is up.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    // Tested first, because the child killed above would otherwise count as crashed.
    if (timedOut) {
        result.outcome = ChildReport::TimedOut;
    } else if (WIFSIGNALED(status)) {
        result.outcome = ChildReport::Crashed;
        result.signal = WTERMSIG(status);
        if (received.rfind(std::string("C") + '\0', 0) == 0) {
            result.crashFrames = received.substr(2);
        }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !received.empty()) {
        auto fields = Split(received);
        result.outcome = fields[0] == "R" ? ChildReport::Reported : ChildReport::Refused;
        result.message = fields.size() > 1 ? fields[1] : "";
        result.details = fields.size() > 2 ? fields[2] : "";
        result.thenReported = fields.size() > 3 && fields[3] == "1";
        result.mappedWhileOpen = fields.size() > 4 && fields[4] == "1";
        result.lines.assign(fields.begin() + std::min<std::size_t>(5, fields.size()), fields.end());
    } else {
        result.outcome = ChildReport::Crashed;
        result.message = "child exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}
