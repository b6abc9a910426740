#include <fcntl.h>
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

#include "BlockingFile.h"
#include "ConfineLinux.h"
#include "HeldFiles.h"
#include "MapLimit.h"
#include "Policy.h"
#include "Statistics.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// What the window said on the command line: its process number and the report's time limit in
// seconds.
long parentPid = 0;
long timeLimitSeconds = 0;

// The library's listing of the file's folder: the extent files held; of any other, none.
bool ListHeldFolder(const char* folder, std::vector<std::string>& entries) {
    const HeldFile* file = HeldReportFile();
    if (file == nullptr || QueueExtentFolder(file->path) != folder) {
        return false;
    }
    entries = HeldExtentNames();
    return true;
}

void* DbSymbol(const char* name) {
    return DbLoader::Symbol(db_h::DbLibHandle, name);
}

bool HeldNamedPipe(const std::string& path) {
    const HeldFile* file = FindHeldFile(path);
    return file != nullptr && file->statError == 0 && S_ISFIFO(file->facts.st_mode);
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

// The library asks for the number of processors as each handle starts, which the C library
// reads from /sys or /proc each time: counted before the confinement and answered from that
// count. The worker exports this for the library it loads.
namespace {
long processorCount = 0;
}  // namespace

// The C library's sysconf, which it exports under this name too.
extern "C" long __sysconf(int name) noexcept;  // NOLINT(bugprone-reserved-identifier)

long sysconf(int name) noexcept {
    if (name == _SC_NPROCESSORS_ONLN && processorCount > 0) {
        return processorCount;
    }
    return __sysconf(name);  // NOLINT(bugprone-reserved-identifier): the C library's own
}

void GuardWorker(int argc, char** argv) {
    // Not dumpable, before it reads anything: another process of the user's cannot read its
    // memory or descriptors under /proc, nor trace it. An exec made it dumpable again.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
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
    HoldReportFiles(path);
    processorCount = __sysconf(_SC_NPROCESSORS_ONLN);  // NOLINT(bugprone-reserved-identifier)
    AnswerNamedPipesFrom(HeldNamedPipe);
    // The address space is the file's mapped size and room for the library besides.
    const HeldFile* file = HeldReportFile();
    WorkerConfinement confinement;
    confinement.symbol = db_h::DbLibHandle != nullptr ? DbSymbol : nullptr;
    confinement.held = {FindHeldFile, ListHeldFolder};
    confinement.regularFiles = HeldRegularFiles();
    confinement.fileSize = file != nullptr && file->statError == 0 && file->facts.st_size > 0
                               ? static_cast<std::uint64_t>(file->facts.st_size)
                               : 0;
    confinement.mapSize = ReportMapSize();
    confinement.timeLimitSeconds = timeLimitSeconds;
    return ApplyWorkerLayers(confinement);
}

bool RunsWithout(const std::string& layer) {
    return std::find(std::begin(kLayersNeededToRead), std::end(kLayersNeededToRead), layer) ==
           std::end(kLayersNeededToRead);
}

std::size_t ReadFileStart(const std::string& path, char* bytes, std::size_t size) {
    const HeldFile* file = FindHeldFile(path);
    // A worker that holds no files (one without its confinement) opens it by name.
    const int fd = file != nullptr ? file->fd
                   : HeldReportFile() == nullptr
                       ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                       : -1;
    const ssize_t read = fd >= 0 ? pread(fd, bytes, size, 0) : 0;
    if (fd >= 0 && file == nullptr) {
        close(fd);
    }
    return read > 0 ? static_cast<std::size_t>(read) : 0;
}

std::uint64_t ReportFileSize(const std::string& path) {
    const HeldFile* file = FindHeldFile(path);
    struct stat facts {};
    // From the stat taken before the confinement; a worker that holds no files (one without its
    // confinement) asks by name.
    if (file != nullptr) {
        if (file->statError != 0) {
            return 0;
        }
        facts = file->facts;
    } else if (HeldReportFile() != nullptr || stat(path.c_str(), &facts) != 0) {
        return 0;
    }
    return S_ISREG(facts.st_mode) && facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size)
                                                       : 0;
}

std::vector<std::uint32_t> ReadableExtentFiles(const std::string& path) {
    // A worker that holds no files (one without its confinement) reads them by name.
    return HeldReportFile() != nullptr ? HeldExtentNumbers() : ExtentFilesBeside(path);
}

std::string TemporaryFolder() {
    return kAnonymousFolder;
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
