#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ConfineLinux.h"
#include "MapLimit.h"
#include "Policy.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// What the window said on the command line: its process number and the report's time limit in
// seconds.
long parentPid = 0;
long timeLimitSeconds = 0;

// The address space is the file's mapped size and room for the library besides.
void SetLimits(const std::string& path) {
    struct stat file {};
    const std::uint64_t size =
        stat(path.c_str(), &file) == 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
    ApplyWorkerLimits(size, ReportMapSize(), timeLimitSeconds);
}

// The verifier's temporary files, which the library makes in a folder of its choice and
// removes by name at once: each is answered with an anonymous file, so that the worker writes
// to no disk and needs no folder. The names answered and not yet removed.
std::vector<std::string> anonymousFiles;

int MakeAnonymousFile(const char* path) {
    const int fd = memfd_create("quillmere-verify", MFD_CLOEXEC);
    if (fd >= 0) {
        try {
            anonymousFiles.emplace_back(path);
        } catch (...) {
            close(fd);
            errno = ENOMEM;
            return -1;
        }
    }
    return fd;
}

// The library's removal of a file: only one of its anonymous files, which takes no system call;
// the worker removes nothing else.
int RemoveAnonymousFile(const char* path) {
    const auto found = std::find(anonymousFiles.begin(), anonymousFiles.end(), path);
    if (found == anonymousFiles.end()) {
        errno = EACCES;
        return -1;
    }
    anonymousFiles.erase(found);
    return 0;
}

// A folder named as the file, opened before Landlock applies: Landlock would refuse the
// library's open of it, where the system lets the open through and fails the read ("Is a
// directory"). The descriptor grants nothing beneath the folder, since Landlock checks every
// open there, and the filter allows no listing of it.
int heldFolder = -1;
std::string heldFolderPath;

void HoldFolder(const std::string& path) {
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        heldFolder = folder;
        heldFolderPath = path;
    }
}

// A descriptor of the held folder for an open of its path that makes nothing; -1 otherwise.
int OpenHeldFolder(const char* path, int flags) {
    if (heldFolder < 0 || (flags & O_CREAT) != 0 || heldFolderPath != path) {
        return -1;
    }
    return fcntl(heldFolder, F_DUPFD_CLOEXEC, 0);
}

// The library opens every file through this: an existing file only ever for reading. Its
// statistics call reopens a file whose root page is gone for writing (__db_reopen, which opens
// the file without DB_RDONLY); read-only, it fails there as it does when allowed to write, and
// can write nothing. A file it makes is one of the verifier's temporary files.
int OpenReadOnly(const char* path, int flags, ...) {
    if (const int folder = OpenHeldFolder(path, flags); folder >= 0) {
        return folder;
    }
    if ((flags & O_CREAT) != 0) {
        return MakeAnonymousFile(path);
    }
    return open(path, (flags & ~(O_ACCMODE | O_TRUNC | O_APPEND)) | O_RDONLY);
}

void OpenFilesReadOnly() {
    using SetOpen = int (*)(int (*)(const char*, int, ...));
    using SetUnlink = int (*)(int (*)(const char*));
    if (db_h::DbLibHandle != nullptr) {
        if (const auto set = reinterpret_cast<SetOpen>(
                DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_open"))) {
            set(OpenReadOnly);
        }
        if (const auto set = reinterpret_cast<SetUnlink>(
                DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_unlink"))) {
            set(RemoveAnonymousFile);
        }
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

// A sanitized worker leaves out the leak check at its exit: it stops the worker's threads from
// a thread of its own (clone, ptrace, pipes) and reads /proc/self/maps, none of which the
// confinement allows. The core's leaks are checked where it runs in the tests' own process.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

void GuardWorker(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--parent") == 0) {
            parentPid = std::strtol(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--time-limit") == 0) {
            timeLimitSeconds = std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    // Orphaned before the request took effect: the window is gone already.
    if (parentPid != 0 && getppid() != static_cast<pid_t>(parentPid)) {
        _exit(1);
    }
}

std::vector<std::string> ConfineWorker(const std::string& path) {
    std::vector<std::string> missing;
    OpenFilesReadOnly();
    SetLimits(path);
    DropCapabilities();
    if (!ForbidNewPrivileges()) {
        missing.emplace_back(kNoNewPrivilegesLayer);
    }
    const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
    HoldFolder(path);
    const bool landlock = abi > 0 && ApplyLandlock(path, abi);
    for (std::string& layer : MissingLandlockLayers(landlock ? abi : 0)) {
        missing.push_back(std::move(layer));
    }
    if (!ApplySeccompFilter()) {
        missing.emplace_back(kSeccompLayer);
    }
    return missing;
}

bool RunsWithout(const std::string& layer) {
    return std::find(std::begin(kLayersNeededToRead), std::end(kLayersNeededToRead), layer) ==
           std::end(kLayersNeededToRead);
}

std::string TemporaryFolder() {
    return {};  // the verifier's temporary files are anonymous
}

bool ReadInput(Secret& input, std::size_t maxBytes) {
    input = Secret(maxBytes);
    char buffer[4096];
    bool whole = true;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            whole = whole && input.Append({buffer, static_cast<std::size_t>(n)});
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    WipeBytes(buffer, sizeof buffer);
    return whole;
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
