#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Error.h"
#include "Reaper.h"
#include "RunMessages.h"
#include "StartLinux.h"
#include "WorkerProcess.h"

namespace {

constexpr std::size_t kErrorOutputBound = 64 * 1024;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

// Both ends close on exec: the worker gets its own ends as its standard streams only, so that
// no other worker or program inherits them and keeps an output open.
void MakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw Error(std::string("Cannot make a pipe for the report program: ") +
                    std::strerror(errno));
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
}

// Reads what is there without blocking, at most readBound bytes, keeping them while into is
// under keepBound; false at the end of the stream.
bool Drain(int fd, std::string& into, std::size_t keepBound, std::size_t readBound) {
    char buffer[16384];
    std::size_t read = 0;
    while (read < readBound) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, readBound - read));
        if (n > 0) {
            read += static_cast<std::size_t>(n);
            into.append(buffer, std::min(static_cast<std::size_t>(n),
                                         keepBound - std::min(keepBound, into.size())));
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

// What the worker wrote on its standard error, kept up to its bound; closed at its end.
void DrainError(Descriptor& error, std::string& into) {
    if (error.Get() >= 0 && !Drain(error.Get(), into, kErrorOutputBound, kErrorOutputBound)) {
        error.Close();
    }
}

}  // namespace

struct WorkerProcess::System {
    pid_t pid = -1;
    Descriptor input, output, error;  // our ends
    // Once nothing more is read (its output ended, or it was killed): ready at its exit, for a
    // window's watch. A kill leaves the output open for a watcher that still has it.
    Descriptor exitWatch;
    Descriptor exited;  // ready at its exit, for Wait
};

// The worker bounds its address space itself, by the size of the file it opens.
WorkerProcess::WorkerProcess(const std::string& program, const std::string& /*file*/,
                             std::chrono::milliseconds timeLimit, std::uintmax_t /*fileSize*/)
    : system_(new System) {
    std::unique_ptr<System> system(system_);
    // Never a program found relative to the current folder.
    if (program.empty() || program.front() != '/') {
        throw Error(WorkerNotStartedMessage(program, std::strerror(ENOENT)));
    }
    MakeWindowUnreachable();
    Descriptor childInput, childOutput, childError;
    {
        // The worker's input is a socket, so that writing to a worker that has gone is an
        // error for us instead of a signal.
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw Error(WorkerNotStartedMessage(program, std::strerror(errno)));
        }
        system_->input.Reset(fds[0]);
        childInput.Reset(fds[1]);
        shutdown(fds[0], SHUT_RD);
    }
    MakePipe(system_->output, childOutput);
    MakePipe(system_->error, childError);

    // The parent's process number lets the worker tell that it was orphaned before it could
    // ask to die with its parent. The processor-time limit is in whole seconds, rounded up.
    const std::string parent = std::to_string(getpid());
    const std::string seconds =
        std::to_string(std::max<long long>(1, (timeLimit.count() + 999) / 1000));
    const int result =
        StartConfinedProcess(program, {program, "--parent", parent, "--time-limit", seconds},
                             childInput.Get(), childOutput.Get(), childError.Get(), system_->pid);
    if (result != 0) {
        system_->pid = -1;
        throw Error(WorkerNotStartedMessage(program, std::strerror(result)));
    }
    fcntl(system_->output.Get(), F_SETFL, O_NONBLOCK);
    fcntl(system_->error.Get(), F_SETFL, O_NONBLOCK);
    static_cast<void>(system.release());  // ~WorkerProcess frees it from here
}

WorkerProcess::~WorkerProcess() {
    if (system_->pid > 0) {
        Kill();  // also after the worker ended: what it started may still run
        Wait(0);
    }
    if (system_->pid <= 0 || exit_) {
        delete system_;
        return;
    }
    // Still dying: the system may take a while to free what it held. It is waited for off the
    // window's thread, its folder removed after it.
    system_->input.Close();
    system_->output.Close();
    system_->error.Close();
    system_->exitWatch.Close();
    system_->exited.Close();
    Reap([system = system_] {
        int status = 0;
        while (waitpid(system->pid, &status, 0) < 0 && errno == EINTR) {
        }
        delete system;
    });
}

void WorkerProcess::SendAndClose(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = send(system_->input.Get(), p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    system_->input.Close();
}

std::string WorkerProcess::Read(int waitMs, std::size_t maxBytes) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!outputEnded_) {
        pollfd fds[2] = {{system_->output.Get(), POLLIN, 0}, {system_->error.Get(), POLLIN, 0}};
        const nfds_t count = system_->error.Get() >= 0 ? 2 : 1;
        int timeout = -1;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && count == 2 && fds[1].revents != 0) {
            DrainError(system_->error, errorOutput_);
        }
        if (ready > 0 && fds[0].revents != 0 &&
            !Drain(system_->output.Get(), bytes, maxBytes, maxBytes - bytes.size())) {
            outputEnded_ = true;
            // From now on the loop waits for the worker's exit, not on an output that is always
            // ready at its end.
            const int exited = static_cast<int>(syscall(SYS_pidfd_open, system_->pid, 0));
            if (exited >= 0) {
                fcntl(exited, F_SETFD, FD_CLOEXEC);
                system_->exitWatch.Reset(exited);
                system_->output.Close();
            }
        }
        // A standard error that stays ready does not hold the caller past its wait.
        if (!bytes.empty() || ready == 0 ||
            (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline)) {
            break;
        }
    }
    return bytes;
}

void WorkerProcess::Kill() {
    // The worker's group, which holds whatever it started. Until the worker is waited for, its
    // number cannot be another group's; after that the group keeps the number as long as any
    // of it is left, and a number given up is taken again only after the system's whole range.
    if (system_->pid > 0) {
        ::kill(-system_->pid, SIGKILL);
        if (!exit_) {
            ::kill(system_->pid, SIGKILL);  // should it have left its group
        }
    }
    // Its output is of no more use: from now on the loop waits for its exit, which may come
    // long after the kill while the system frees what it held.
    if (system_->pid > 0 && !exit_ && !outputEnded_) {
        const int exited = static_cast<int>(syscall(SYS_pidfd_open, system_->pid, 0));
        if (exited >= 0) {
            fcntl(exited, F_SETFD, FD_CLOEXEC);
            system_->exitWatch.Reset(exited);
            outputEnded_ = true;
        }
    }
}

std::optional<WorkerProcess::Exit> WorkerProcess::Wait(int waitMs) {
    if (exit_ || system_->pid <= 0) {
        return exit_;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(system_->pid, &status, waitMs < 0 ? 0 : WNOHANG);
        if (done == system_->pid) {
            exit_ = WIFSIGNALED(status)
                        ? Exit{true, static_cast<std::uint32_t>(WTERMSIG(status))}
                        : Exit{false, static_cast<std::uint32_t>(WEXITSTATUS(status))};
            // The last words the worker wrote to its standard error before it ended, which a
            // read that stopped at the output's end may have left in the pipe.
            DrainError(system_->error, errorOutput_);
            return exit_;
        }
        if (done < 0 && errno != EINTR) {
            exit_ = Exit{};
            return exit_;
        }
        if (waitMs < 0 || done < 0) {
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // Woken at the exit itself, not at a guess of when it may have come.
        if (system_->exited.Get() < 0) {
            const int exited = static_cast<int>(syscall(SYS_pidfd_open, system_->pid, 0));
            if (exited < 0) {
                // No descriptor to be had (a kernel older than 5.3, or none left): the wait
                // stays bounded, looking again each millisecond.
                poll(nullptr, 0, 1);
                continue;
            }
            fcntl(exited, F_SETFD, FD_CLOEXEC);
            system_->exited.Reset(exited);
        }
        pollfd ready = {system_->exited.Get(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
    }
}

std::intptr_t WorkerProcess::WaitHandle() const {
    return system_->exitWatch.Get() >= 0 ? system_->exitWatch.Get() : system_->output.Get();
}

std::string WorkerProgramPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) {
        return "quillmere-report";  // refused by the start: never looked for elsewhere
    }
    const std::filesystem::path folder = self.parent_path();
    // In the build tree the worker is beside the program; installed, it is a private program
    // of the package.
    const std::filesystem::path beside = folder / "quillmere-report";
    if (std::filesystem::exists(beside, error)) {
        return beside.string();
    }
    const std::filesystem::path installed =
        folder.parent_path() / "libexec" / "quillmere" / "quillmere-report";
    if (std::filesystem::exists(installed, error)) {
        return installed.string();
    }
    return beside.string();
}

std::string CrashCause(std::uint32_t code) {
    switch (code) {
        case SIGSEGV:
            return "a segmentation fault";
        case SIGBUS:
            return "a bus error";
        case SIGFPE:
            return "an arithmetic error";
        case SIGILL:
            return "an illegal instruction";
        case SIGABRT:
            return "an abort";
        case SIGKILL:
            return "a kill signal";
        case SIGSYS:
            return "a forbidden system call";
        case SIGXCPU:
            return "its processor time used up";
        case SIGXFSZ:
            return "its file-size limit reached";
        default:
            break;
    }
    const char* name = sigabbrev_np(static_cast<int>(code));
    return "signal " + std::to_string(code) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : "");
}
