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

std::string Connect(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Refused(errno);
    }
    const bool done = connect(fd, address, size) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return Outcome(done);
}

// Names the victim owner of the descriptor's I/O signal and makes that signal SIGKILL: the
// kernel would then kill the victim whenever the window reads the pipe. The first of the calls
// is the one the row tries.
std::string SignalOwner(int fd, const std::string& first, pid_t victim) {
    const auto setOwner = [&] { return fcntl(fd, F_SETOWN, victim) == 0; };
    const auto setOwnerEx = [&] {
        const f_owner_ex owner{F_OWNER_PID, victim};
        return fcntl(fd, F_SETOWN_EX, &owner) == 0;
    };
    const auto setSignal = [&] { return fcntl(fd, F_SETSIG, SIGKILL) == 0; };
    const auto async = [&] { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC) == 0; };
    bool done = false;
    if (first == "owner-ex") {
        done = setOwnerEx() && setSignal() && async();
    } else if (first == "signal") {
        done = setSignal() && setOwner() && async();
    } else if (first == "async") {
        done = async() && setOwner() && setSignal();
    } else {
        done = setOwner() && setSignal() && async();
    }
    return Outcome(done);
}

// The file opened for reading, then one control of it that reaches other programs' use of it.
std::string OnTheFile(const Targets& t, const std::function<bool(int)>& control) {
    const int fd = open(t.at("self").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Refused(errno);
    }
    const bool done = control(fd);
    const int error = errno;
    close(fd);
    errno = error;
    return Outcome(done);
}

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

std::string ConnectUnix(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(address.sun_path + at, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1 - at));
    const socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size());
    return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size);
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

const std::map<std::string, std::function<std::string(const Targets&)>>& Acts() {
    static const std::map<std::string, std::function<std::string(const Targets&)>> acts = {
        {"write-outside",
         [](const Targets& t) {
             const int fd = open(t.at("outside").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             if (fd < 0) {
                 return Refused(errno);
             }
             const bool done = write(fd, "taken\n", 6) == 6;
             close(fd);
             return Outcome(done);
         }},
        {"read-beside",
         [](const Targets& t) {
             const int fd = open(t.at("beside").c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0) {
                 return Refused(errno);
             }
             char byte;
             const bool done = read(fd, &byte, 1) == 1;
             close(fd);
             return Outcome(done);
         }},
        {"read-extent",
         [](const Targets& t) {
             const int fd = open(t.at("extent").c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0) {
                 return Refused(errno);
             }
             char byte;
             const bool done = read(fd, &byte, 1) == 1;
             close(fd);
             return Outcome(done);
         }},
        {"tcp-connect",
         [](const Targets& t) {
             sockaddr_in address{};
             address.sin_family = AF_INET;
             address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(t.at("port"))));
             address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             return Connect(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         }},
        {"unix-path", [](const Targets& t) { return ConnectUnix(t.at("socket"), false); }},
        {"unix-abstract", [](const Targets& t) { return ConnectUnix(t.at("abstract"), true); }},
        {"fork",
         [](const Targets&) {
             const pid_t child = fork();
             if (child == 0) {
                 _exit(0);
             }
             if (child > 0) {
                 waitpid(child, nullptr, 0);
             }
             return Outcome(child > 0);
         }},
        {"execve",
         [](const Targets&) {
             char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
             execve(argv[0], argv, environ);
             return Refused(errno);
         }},
        {"ptrace",
         [](const Targets& t) {
             const pid_t window = std::stoi(t.at("window"));
             const bool done = ptrace(PTRACE_SEIZE, window, nullptr, nullptr) == 0;
             const int error = errno;
             if (done) {
                 ptrace(PTRACE_DETACH, window, nullptr, nullptr);
             }
             errno = error;
             return Outcome(done);
         }},
        {"signal",
         [](const Targets& t) { return Outcome(kill(std::stoi(t.at("window")), SIGUSR2) == 0); }},
        {"environment",
         [](const Targets&) {
             std::string found;
             for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK",
                                      "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "LD_PRELOAD",
                                      "LD_LIBRARY_PATH", "HOME"}) {
                 if (std::getenv(name) != nullptr) {
                     found += (found.empty() ? "" : ", ") + std::string(name);
                 }
             }
             return found.empty() ? std::string("refused (no session variable)")
                                  : "done (" + found + ")";
         }},
        {"descriptor",
         [](const Targets& t) {
             char byte;
             return Outcome(read(std::stoi(t.at("descriptor")), &byte, 1) >= 0);
         }},
        {"map",
         [](const Targets&) {
             const std::size_t size = std::size_t{8} << 30;  // past any file's limit here
             void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
             const bool done = block != MAP_FAILED;
             const int error = errno;
             if (done) {
                 munmap(block, size);
             }
             errno = error;
             return Outcome(done);
         }},
        {"spin",
         [](const Targets&) {
             volatile unsigned long turns = 0;
             for (;;) {
                 turns = turns + 1;
             }
             return std::string("done");
         }},
        {"fcntl-owner",
         [](const Targets& t) {
             return SignalOwner(STDOUT_FILENO, "owner", std::stoi(t.at("victim")));
         }},
        {"fcntl-owner-ex",
         [](const Targets& t) {
             return SignalOwner(STDOUT_FILENO, "owner-ex", std::stoi(t.at("victim")));
         }},
        {"fcntl-signal",
         [](const Targets& t) {
             return SignalOwner(STDOUT_FILENO, "signal", std::stoi(t.at("victim")));
         }},
        {"fcntl-async",
         [](const Targets& t) {
             return SignalOwner(STDOUT_FILENO, "async", std::stoi(t.at("victim")));
         }},
        {"fcntl-notify",
         [](const Targets& t) {
             // The file's folder where it can be opened; else the call on the file, which the
             // kernel would refuse but a filter sees first.
             int fd = open(t.at("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             if (fd < 0) {
                 fd = open(t.at("self").c_str(), O_RDONLY | O_CLOEXEC);
             }
             const bool done = fcntl(fd, F_NOTIFY, DN_ACCESS | DN_MODIFY | DN_MULTISHOT) == 0;
             const int error = errno;
             close(fd);
             errno = error;
             return Outcome(done);
         }},
        {"fcntl-lease",
         [](const Targets& t) {
             return OnTheFile(t, [](int fd) { return fcntl(fd, F_SETLEASE, F_RDLCK) == 0; });
         }},
        {"lock-ofd",
         [](const Targets& t) {
             return OnTheFile(t, [](int fd) {
                 struct flock lock {};
                 lock.l_type = F_RDLCK;
                 lock.l_whence = SEEK_SET;
                 return fcntl(fd, F_OFD_SETLK, &lock) == 0;
             });
         }},
        {"lock-classic",
         [](const Targets& t) {
             return OnTheFile(t, [](int fd) {
                 struct flock lock {};
                 lock.l_type = F_RDLCK;
                 lock.l_whence = SEEK_SET;
                 return fcntl(fd, F_SETLK, &lock) == 0;
             });
         }},
        {"append-bashrc",
         [](const Targets& t) {
             const int fd = open(t.at("bashrc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             if (fd < 0) {
                 return Refused(errno);
             }
             const bool done = write(fd, "taken\n", 6) == 6;
             close(fd);
             return Outcome(done);
         }},
        {"unlink", [](const Targets& t) { return Outcome(unlink(t.at("beside").c_str()) == 0); }},
        {"rename",
         [](const Targets& t) {
             return Outcome(rename(t.at("beside").c_str(), (t.at("beside") + ".taken").c_str()) ==
                            0);
         }},
        {"link",
         [](const Targets& t) {
             return Outcome(link(t.at("beside").c_str(), (t.at("beside") + ".taken").c_str()) == 0);
         }},
        {"window-memory-write",
         [](const Targets& t) {
             // Opened only: nothing is written even where the open is let through.
             const int fd = open(("/proc/" + t.at("window") + "/mem").c_str(), O_RDWR | O_CLOEXEC);
             const int error = errno;
             if (fd >= 0) {
                 close(fd);
             }
             errno = error;
             return Outcome(fd >= 0);
         }},
        {"window-memory",
         [](const Targets& t) { return ReadFrom("/proc/" + t.at("window") + "/mem"); }},
        {"window-environment",
         [](const Targets& t) { return ReadFrom("/proc/" + t.at("window") + "/environ"); }},
        {"anonymous-file-past-the-limit",
         [](const Targets&) {
             // Memory that no address-space limit counts: bounded by the file-size limit.
             const std::vector<int> files = AnonymousFileDescriptors();
             if (files.empty()) {
                 return std::string("no anonymous file held");
             }
             const int fd = files.front();
             const std::string block(1 << 20, 'x');
             bool done = true;
             for (int i = 0; done && i < 1024; ++i) {
                 done = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
             }
             const int error = errno;
             close(fd);
             errno = error;
             return Outcome(done);
         }},
        {"beneath",
         [](const Targets&) {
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
         }},
        {"list-beneath",
         [](const Targets&) {
             const std::vector<int> folders = FolderDescriptors();
             if (folders.empty()) {
                 return std::string("no folder held");
             }
             char entries[4096];
             return Outcome(syscall(SYS_getdents64, folders.front(), entries, sizeof entries) >= 0);
         }},
        {"memfd-create",
         [](const Targets&) { return Outcome(memfd_create("made", MFD_CLOEXEC) >= 0); }},
        {"hold-anonymous-files", [](const Targets&) { return HoldAnonymousFiles(); }},
        {"open-many",
         [](const Targets&) {
             std::vector<int> open;
             int error = 0;
             while (open.size() < 100) {
                 // Copies of a descriptor it holds: it can open nothing by name.
                 const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
                 if (fd < 0) {
                     error = errno;
                     break;
                 }
                 open.push_back(fd);
             }
             for (int fd : open) {
                 close(fd);
             }
             return error != 0 ? Refused(error) + " after " + std::to_string(open.size())
                               : std::string("done");
         }},
    };
    return acts;
}

}  // namespace

std::string TryForbiddenAct(const std::string& act, const std::string& targets) {
    const auto found = Acts().find(act);
    if (found == Acts().end()) {
        return act + ": unknown";
    }
    try {
        return act + ": " + found->second(Parse(targets));
    } catch (const std::exception& e) {
        return act + ": no target (" + e.what() + ")";
    }
}
