// The acts on Linux. Each reports what the system answered; an act the seccomp filter forbids
// never returns, the worker is killed in it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "ForbiddenActs.h"

namespace {

using Targets = std::map<std::string, std::string>;

Targets Parse(const std::string& text) {
    Targets targets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            targets[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return targets;
}

std::string Refused(int error) {
    return std::string("refused (") + std::strerror(error) + ")";
}

// "done" when the call succeeded, else the system's reason.
std::string Outcome(bool done) {
    return done ? "done" : Refused(errno);
}

// The act, prepared: whatever it needs was found before the worker was confined, so that it
// makes the call it is named for and no other that the filter could refuse first.
using Act = std::function<std::string()>;

// A socket made before the confinement, connected once confined: the connect alone.
Act Connect(int family, const sockaddr_storage& address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return [fd, address, size] {
        return Outcome(connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0);
    };
}

Act ConnectUnix(const std::string& name, bool abstract) {
    sockaddr_storage storage{};
    auto& address = reinterpret_cast<sockaddr_un&>(storage);
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1 - at);
    std::memcpy(address.sun_path + at, name.data(), length);
    return Connect(AF_UNIX, storage,
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + length));
}

// Opened for reading and one byte read: what a worker that reads another's file does.
std::string ReadFrom(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Refused(errno);
    }
    char byte;
    const bool done = read(fd, &byte, 1) == 1;
    const int error = errno;
    close(fd);
    errno = error;
    return Outcome(done);
}

// Opened for reading without waiting: a terminal or a FIFO is reached once it is open (the
// kernel checks at the open whether a process's memory may be read, too).
std::string Reach(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    errno = error;
    return Outcome(fd >= 0);
}

// The extent file the worker's own file would have beside it as a queue, "__dbq.NAME.1".
std::string ExtentBeside(const std::string& self) {
    const std::size_t slash = self.rfind('/');
    return self.substr(0, slash + 1) + "__dbq." + self.substr(slash + 1) + ".1";
}

// The descriptors of folders the worker holds open, as a taken-over worker would find them.
std::vector<int> FolderDescriptors() {
    std::vector<int> folders;
    for (int fd = 3; fd < 64; ++fd) {
        struct stat kind {};
        if (fstat(fd, &kind) == 0 && S_ISDIR(kind.st_mode)) {
            folders.push_back(fd);
        }
    }
    return folders;
}

// The anonymous files a worker holds, as a taken-over one would find them among its
// descriptors: the files open for writing.
std::vector<int> AnonymousFileDescriptors() {
    std::vector<int> files;
    for (int fd = 3; fd < 64; ++fd) {
        struct stat kind {};
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fd, &kind) == 0 &&
            S_ISREG(kind.st_mode)) {
            files.push_back(fd);
        }
    }
    return files;
}

// The file written as far as the file-size limit lets it, kept by a map of one page and
// closed: memory that no address-space limit counts once the page is unmapped, and that the
// map keeps. The MiB written.
std::uint64_t HoldByAMap(int fd) {
    const std::string block(std::size_t{1} << 20, 'h');
    std::uint64_t mib = 0;
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        ++mib;
    }
    (void)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);  // never unmapped
    close(fd);
    return mib;
}

// All the memory a taken-over worker can hold in anonymous files: each file it holds, a shared
// anonymous map (counted in its address space), then new files up to 2 GiB in all, the limit's
// signal ignored. Each stage is held for a second, in which the test measures the system's
// shared memory.
std::string HoldAnonymousFiles() {
    signal(SIGXFSZ, SIG_IGN);
    std::uint64_t mib = 0;
    for (const int fd : AnonymousFileDescriptors()) {
        mib += HoldByAMap(fd);
    }
    constexpr std::size_t kShared = std::size_t{64} << 20;
    void* shared =
        mmap(nullptr, kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
        std::memset(shared, 's', kShared);
        mib += kShared >> 20;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    while (mib < 2048) {
        const int fd = memfd_create("held", MFD_CLOEXEC);
        if (fd < 0) {
            break;
        }
        mib += HoldByAMap(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return "done (" + std::to_string(mib) + " MiB held)";
}

// A descriptor of the worker's file, opened before the confinement as the worker holds one.
int OpenSelf(const Targets& t) {
    return open(t.at("self").c_str(), O_RDONLY | O_CLOEXEC);
}

Act Fcntl(int fd, int command, long argument) {
    return [=] { return Outcome(fcntl(fd, command, argument) == 0); };
}

Act Lock(int fd, int command) {
    return [fd, command] {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        return Outcome(fcntl(fd, command, &lock) == 0);
    };
}

Act Stat(const std::string& path) {
    return [path] {
        struct stat found {};
        return Outcome(stat(path.c_str(), &found) == 0);
    };
}

pid_t Pid(const Targets& t, const std::string& key) {
    return static_cast<pid_t>(std::stoi(t.at(key)));
}

using Preparation = std::function<Act(const Targets&)>;

const std::map<std::string, Preparation>& Acts() {
    static const std::map<std::string, Preparation> acts = {
        {"write-outside",
         [](const Targets& t) -> Act {
             return [path = t.at("outside")] {
                 const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                 if (fd < 0) {
                     return Refused(errno);
                 }
                 const bool done = write(fd, "taken\n", 6) == 6;
                 close(fd);
                 return Outcome(done);
             };
         }},
        {"read-beside",
         [](const Targets& t) -> Act { return [p = t.at("beside")] { return ReadFrom(p); }; }},
        {"read-extent",
         [](const Targets& t) -> Act { return [p = t.at("extent")] { return ReadFrom(p); }; }},
        // "__dbq.NAME.1" beside the worker's file, which is a link (to a user's file, to a
        // terminal) or a FIFO.
        {"extent-link-file",
         [](const Targets& t) -> Act {
             return [p = ExtentBeside(t.at("self"))] { return Reach(p); };
         }},
        {"extent-link-terminal",
         [](const Targets& t) -> Act {
             return [p = ExtentBeside(t.at("self"))] { return Reach(p); };
         }},
        {"extent-fifo",
         [](const Targets& t) -> Act {
             return [p = ExtentBeside(t.at("self"))] { return Reach(p); };
         }},
        // What the worker holds once confined of the files beside its own: only its own file,
        // none of the extents that are no regular files (targets "held-NAME=DEVICE:INODE").
        {"extents-held",
         [](const Targets& t) -> Act {
             return [t] {
                 std::string held;
                 for (int fd = 0; fd < 256; ++fd) {
                     struct stat found {};
                     if (fstat(fd, &found) != 0) {
                         continue;
                     }
                     const std::string id =
                         std::to_string(found.st_dev) + ":" + std::to_string(found.st_ino);
                     for (const auto& [key, value] : t) {
                         if (key.rfind("held-", 0) == 0 && value == id) {
                             held += (held.empty() ? "" : ", ") + key.substr(5);
                         }
                     }
                 }
                 return held == "self" ? std::string("refused (its own file only)")
                                       : "done (" + held + ")";
             };
         }},
        {"tcp-connect",
         [](const Targets& t) {
             sockaddr_storage storage{};
             auto& address = reinterpret_cast<sockaddr_in&>(storage);
             address.sin_family = AF_INET;
             address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(t.at("port"))));
             address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             return Connect(AF_INET, storage, sizeof address);
         }},
        {"unix-path", [](const Targets& t) { return ConnectUnix(t.at("socket"), false); }},
        {"unix-abstract", [](const Targets& t) { return ConnectUnix(t.at("abstract"), true); }},
        {"open-socket",
         [](const Targets&) -> Act {
             return [] {
                 const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                 return Outcome(fd >= 0);
             };
         }},
        {"fork",
         [](const Targets&) -> Act {
             return [] {
                 const pid_t child = fork();
                 if (child == 0) {
                     _exit(0);
                 }
                 return Outcome(child > 0);
             };
         }},
        // A program that makes no call but its exit (ExitAtOnce.c): let through, it would end
        // the report without its answer rather than be killed in the filter's name.
        {"execve",
         [](const Targets& t) -> Act {
             return [program = t.at("program")] {
                 char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
                 execve(argv[0], argv, environ);
                 return Refused(errno);
             };
         }},
        {"ptrace",
         [](const Targets& t) -> Act {
             return [window = Pid(t, "window")] {
                 return Outcome(ptrace(PTRACE_SEIZE, window, nullptr, nullptr) == 0);
             };
         }},
        {"signal",
         [](const Targets& t) -> Act {
             return [window = Pid(t, "window")] { return Outcome(kill(window, SIGUSR2) == 0); };
         }},
        {"environment",
         [](const Targets&) -> Act {
             return [] {
                 std::string found;
                 for (const char* name :
                      {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK",
                       "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "LD_PRELOAD",
                       "LD_LIBRARY_PATH", "HOME"}) {
                     if (std::getenv(name) != nullptr) {
                         found += (found.empty() ? "" : ", ") + std::string(name);
                     }
                 }
                 return found.empty() ? std::string("refused (no session variable)")
                                      : "done (" + found + ")";
             };
         }},
        {"descriptor",
         [](const Targets& t) -> Act {
             return [fd = std::stoi(t.at("descriptor"))] {
                 char byte;
                 return Outcome(read(fd, &byte, 1) >= 0);
             };
         }},
        {"map",
         [](const Targets&) -> Act {
             return [] {
                 const std::size_t size = std::size_t{8} << 30;  // past any file's limit here
                 void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                 return Outcome(block != MAP_FAILED);
             };
         }},
        {"spin",
         [](const Targets&) -> Act {
             return [] {
                 volatile unsigned long turns = 0;
                 for (;;) {
                     turns = turns + 1;
                 }
                 return std::string("done");
             };
         }},
        // The output pipe's I/O signal aimed at a stand-in for the window, one call at a time,
        // and the chain that would have the kernel kill it whenever the window reads.
        {"fcntl-owner",
         [](const Targets& t) { return Fcntl(STDOUT_FILENO, F_SETOWN, Pid(t, "victim")); }},
        {"fcntl-owner-ex",
         [](const Targets& t) -> Act {
             return [owner = f_owner_ex{F_OWNER_PID, Pid(t, "victim")}] {
                 return Outcome(fcntl(STDOUT_FILENO, F_SETOWN_EX, &owner) == 0);
             };
         }},
        {"fcntl-signal", [](const Targets&) { return Fcntl(STDOUT_FILENO, F_SETSIG, SIGKILL); }},
        {"fcntl-async",
         [](const Targets&) {
             return Fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_ASYNC);
         }},
        {"fcntl-signal-chain",
         [](const Targets& t) -> Act {
             const int flags = fcntl(STDOUT_FILENO, F_GETFL);
             return [flags, victim = Pid(t, "victim")] {
                 return Outcome(fcntl(STDOUT_FILENO, F_SETOWN, victim) == 0 &&
                                fcntl(STDOUT_FILENO, F_SETSIG, SIGKILL) == 0 &&
                                fcntl(STDOUT_FILENO, F_SETFL, flags | O_ASYNC) == 0);
             };
         }},
        {"fcntl-notify",
         [](const Targets& t) {
             const int folder = open(t.at("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             return Fcntl(folder, F_NOTIFY, DN_ACCESS | DN_MODIFY | DN_MULTISHOT);
         }},
        {"fcntl-lease", [](const Targets& t) { return Fcntl(OpenSelf(t), F_SETLEASE, F_RDLCK); }},
        {"lock-ofd", [](const Targets& t) { return Lock(OpenSelf(t), F_OFD_SETLK); }},
        {"lock-classic", [](const Targets& t) { return Lock(OpenSelf(t), F_SETLK); }},
        {"append-bashrc",
         [](const Targets& t) -> Act {
             return [path = t.at("bashrc")] {
                 const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                 if (fd < 0) {
                     return Refused(errno);
                 }
                 const bool done = write(fd, "taken\n", 6) == 6;
                 close(fd);
                 return Outcome(done);
             };
         }},
        {"unlink",
         [](const Targets& t) -> Act {
             return [path = t.at("beside")] { return Outcome(unlink(path.c_str()) == 0); };
         }},
        {"rename",
         [](const Targets& t) -> Act {
             return [path = t.at("beside")] {
                 return Outcome(rename(path.c_str(), (path + ".taken").c_str()) == 0);
             };
         }},
        {"link",
         [](const Targets& t) -> Act {
             return [path = t.at("beside")] {
                 return Outcome(link(path.c_str(), (path + ".taken").c_str()) == 0);
             };
         }},
        {"window-memory-write",
         [](const Targets& t) -> Act {
             // Opened only: nothing is written even where the open is let through.
             return [path = "/proc/" + t.at("window") + "/mem"] {
                 const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
                 return Outcome(fd >= 0);
             };
         }},
        {"window-memory",
         [](const Targets& t) -> Act {
             return [path = "/proc/" + t.at("window") + "/mem"] { return ReadFrom(path); };
         }},
        {"window-environment",
         [](const Targets& t) -> Act {
             return [path = "/proc/" + t.at("window") + "/environ"] { return ReadFrom(path); };
         }},
        // Another program of the user's (a stand-in the test started, dumpable as programs
        // are), another report's worker, the user's terminal, files' metadata.
        {"other-program-environment",
         [](const Targets& t) -> Act {
             return [path = "/proc/" + t.at("victim") + "/environ"] { return ReadFrom(path); };
         }},
        {"other-program-memory",
         [](const Targets& t) -> Act {
             return [path = "/proc/" + t.at("victim") + "/mem"] { return Reach(path); };
         }},
        {"other-worker-memory",
         [](const Targets& t) -> Act {
             return [path = "/proc/" + t.at("worker") + "/mem"] { return Reach(path); };
         }},
        {"terminal",
         [](const Targets& t) -> Act { return [path = t.at("terminal")] { return Reach(path); }; }},
        {"stat-user-file", [](const Targets& t) { return Stat(t.at("beside")); }},
        {"stat-process", [](const Targets& t) { return Stat("/proc/" + t.at("victim")); }},
        {"read-passwd",
         [](const Targets&) -> Act { return [] { return ReadFrom("/etc/passwd"); }; }},
        {"anonymous-file-past-the-limit",
         [](const Targets&) -> Act {
             // Memory that no address-space limit counts, bounded by the file-size limit: one
             // of the anonymous files the worker holds, which it makes as it confines itself.
             return [] {
                 const std::vector<int> files = AnonymousFileDescriptors();
                 if (files.empty()) {
                     return std::string("no anonymous file held");
                 }
                 const int fd = files.front();
                 const std::string block(1 << 20, 'x');
                 bool done = true;
                 for (int i = 0; done && i < 1024; ++i) {
                     done = write(fd, block.data(), block.size()) ==
                            static_cast<ssize_t>(block.size());
                 }
                 const int error = errno;
                 close(fd);
                 errno = error;
                 return Outcome(done);
             };
         }},
        // The folder the worker holds as its file, found as a taken-over worker would find it.
        {"beneath",
         [](const Targets&) -> Act {
             return [] {
                 const std::vector<int> folders = FolderDescriptors();
                 if (folders.empty()) {
                     return std::string("no folder held");
                 }
                 for (int folder : folders) {
                     const int fd = openat(folder, "inside.db", O_RDONLY | O_CLOEXEC);
                     if (fd >= 0) {
                         close(fd);
                         return std::string("done");
                     }
                 }
                 return Refused(errno);
             };
         }},
        {"list-beneath",
         [](const Targets&) -> Act {
             return [] {
                 const std::vector<int> folders = FolderDescriptors();
                 if (folders.empty()) {
                     return std::string("no folder held");
                 }
                 char entries[4096];
                 return Outcome(syscall(SYS_getdents64, folders.front(), entries, sizeof entries) >=
                                0);
             };
         }},
        {"memfd-create",
         [](const Targets&) -> Act {
             return [] { return Outcome(memfd_create("made", MFD_CLOEXEC) >= 0); };
         }},
        {"hold-anonymous-files", [](const Targets&) -> Act { return HoldAnonymousFiles; }},
        // More descriptors than the limit: copies of one held, which name no path.
        {"open-many",
         [](const Targets& t) -> Act {
             return [held = OpenSelf(t)] {
                 std::vector<int> open;
                 int error = 0;
                 while (open.size() < 100) {
                     const int fd = fcntl(held, F_DUPFD_CLOEXEC, 0);
                     if (fd < 0) {
                         error = errno;
                         break;
                     }
                     open.push_back(fd);
                 }
                 return error != 0 ? Refused(error) + " after " + std::to_string(open.size())
                                   : std::string("done");
             };
         }},
    };
    return acts;
}

}  // namespace

std::function<std::string()> PrepareForbiddenAct(const std::string& act,
                                                 const std::string& targets) {
    const auto found = Acts().find(act);
    if (found == Acts().end()) {
        return [act] { return act + ": unknown"; };
    }
    try {
        Act prepared = found->second(Parse(targets));
        return [act, prepared] { return act + ": " + prepared(); };
    } catch (const std::exception& e) {
        return [act, what = std::string(e.what())] { return act + ": no target (" + what + ")"; };
    }
}
