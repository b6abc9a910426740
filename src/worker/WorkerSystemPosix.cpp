#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "WorkerSystem.h"

void GuardWorker(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Orphaned before the request took effect: the window is gone already.
    if (argc >= 3 && std::strcmp(argv[1], "--parent") == 0 &&
        getppid() != static_cast<pid_t>(std::strtol(argv[2], nullptr, 10))) {
        _exit(1);
    }
}

std::string ReadInput() {
    std::string input;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return input;
        }
    }
}

void WriteOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            _exit(2);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The Linux confinement is another branch's; here nothing is applied.
std::vector<std::string> ConfineWorker(const std::string&) {
    return {};
}

std::string TemporaryFolder() {
    return {};
}
