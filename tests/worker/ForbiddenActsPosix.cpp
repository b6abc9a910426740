// The acts on Linux. Each reports what the system answered; an act the seccomp filter forbids
// never returns, the worker is killed in it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "ForbiddenActs.h"

namespace {

using Targets = std::map<std::string, std::string>;

// Splits each line at its first equals sign, so a value may itself hold one: "socket=/tmp/a=b"
// gives the key "socket" and the value "/tmp/a=b". A line without one is skipped, and a repeated
// key keeps its last value. Nothing is trimmed.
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

// Takes the error as an argument, so that a caller can keep it across calls that would overwrite
// errno.
std::string Refused(int error) {
    return std::string("refused (") + std::strerror(error) + ")";
}

// "done" when the call succeeded, else the system's reason.
std::string Outcome(bool done) {
    // errno is read only on failure, so it must still be that of the act itself: callers that
    // close or clean up in between save it and put it back first.
    return done ? "done" : Refused(errno);
}

// Serves the TCP and the Unix acts alike. A refusal to create the socket and a refusal to connect
// it come back in the same form.
std::string Connect(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Refused(errno);
    }
    const bool done = connect(fd, address, size) == 0;
    // close may set errno itself, so the answer of connect is kept over it.
    const int error = errno;
    close(fd);
    errno = error;
    return Outcome(done);
}

std::string ConnectUnix(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(address.sun_path + at, name.data(), std::min(name.size(), sizeof address.sun_path - 1 - at));
    // The length matters for an abstract name, whose end is not marked by a zero byte: extra zeros
    // would count as part of the name. For "abc" it is 2 bytes of family, 1 leading zero and 3
    // letters, 6 in all.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size());
    return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size);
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
             return found.empty() ? std::string("refused (no session variable)") : "done (" + found + ")";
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
        {"open-many",
         [](const Targets& t) {
             std::vector<int> open;
             int error = 0;
             while (open.size() < 100) {
                 const int fd = ::open(t.at("self").c_str(), O_RDONLY | O_CLOEXEC);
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
        // Worded apart from a refusal, so that a misspelt act in a test cannot pass for one the
        // system stopped.
        return act + ": unknown";
    }
    // A missing target throws from at(), and one that is not a number throws from stoi. Both end
    // up below, again without the word "refused".
    try {
        return act + ": " + found->second(Parse(targets));
    } catch (const std::exception& e) {
        return act + ": no target (" + e.what() + ")";
    }
}
