#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The address space is the file's mapped size and room for the library besides.
void SetLimits() {
    const HeldFile* file = HeldReportFile();
    const std::uint64_t size = file != nullptr && file->statError == 0 && file->facts.st_size > 0
                                   ? static_cast<std::uint64_t>(file->facts.st_size)
                                   : 0;
    ApplyWorkerLimits(size, ReportMapSize(), timeLimitSeconds);
}

// The verifier's temporary files, which the library makes in a folder of its choice and
// removes by name at once: each is answered with one of the worker's anonymous files, made
// before the confinement, so that the worker writes to no disk, needs no folder and holds no
// more files than those. Made by ConfineWorker.
AnonymousFiles* anonymousFiles = nullptr;

// Where the library is told to make its temporary files, which are anonymous: a folder that
// exists for the library alone.
constexpr char kAnonymousFolder[] = "/quillmere-anonymous";

int MakeAnonymousFile(const char* path) {
    if (anonymousFiles == nullptr) {
        errno = EMFILE;
        return -1;
    }
    return anonymousFiles->Take(path);
}

// The library's removal of a file: only one of its anonymous files, which takes no system call;
// the worker removes nothing else.
int RemoveAnonymousFile(const char* path) {
    if (anonymousFiles == nullptr || !anonymousFiles->Forget(path)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

void FreeList(char** names, int count) {
    for (int i = 0; i < count; ++i) {
        std::free(names[i]);
    }
    std::free(static_cast<void*>(names));
}

// The library opens every file through this, and is answered from the files held before the
// confinement: an existing file only ever for reading (its statistics call reopens a file whose
// root page is gone for writing, __db_reopen, which fails there as it does when allowed to
// write, and can write nothing); any other path as missing, or as it failed before; a folder
// named as the file by its descriptor, whose read then fails as it does unconfined ("Is a
// directory"). A file it makes is one of the verifier's temporary files.
int OpenHeld(const char* path, int flags, ...) {
    if ((flags & O_CREAT) != 0) {
        return MakeAnonymousFile(path);
    }
    const HeldFile* file = FindHeldFile(path);
    if (file == nullptr || file->fd < 0) {
        errno = file == nullptr ? ENOENT : file->openError;
        return -1;
    }
    // A copy of the descriptor shares its offset: the library reads a file's first page from
    // where a fresh open would leave it.
    const int copy = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && lseek(copy, 0, SEEK_SET) < 0 && !S_ISDIR(file->facts.st_mode)) {
        const int error = errno;
        close(copy);
        errno = error;
        return -1;
    }
    return copy;
}

// The library's test of a path (its own file before it opens it, the folders it would take
// for temporary files): from the stat taken before, any other path missing. Its temporary
// files are anonymous and need no folder.
int HeldExists(const char* path, int* isFolder) {
    if (std::strcmp(path, kAnonymousFolder) == 0) {
        if (isFolder != nullptr) {
            *isFolder = 1;
        }
        return 0;
    }
    const HeldFile* file = FindHeldFile(path);
    if (file == nullptr || file->statError != 0) {
        return file == nullptr ? ENOENT : file->statError;
    }
    if (isFolder != nullptr) {
        *isFolder = S_ISDIR(file->facts.st_mode) ? 1 : 0;
    }
    return 0;
}

// The library's size of an open file, from its descriptor as the library itself finds it.
int DescriptorSize(const char*, int fd, std::uint32_t* mbytes, std::uint32_t* bytes,
                   std::uint32_t* ioSize) {
    struct stat facts {};
#if defined(__x86_64__) || defined(__aarch64__)
    // The system's fstat: the C library's own is a path call (newfstatat with an empty path),
    // which the filter traps.
    if (syscall(SYS_fstat, fd, &facts) != 0) {
#else
    if (fstat(fd, &facts) != 0) {
#endif
        return errno;
    }
    constexpr std::uint64_t kMegabyte = 1 << 20;
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (mbytes != nullptr) {
        *mbytes = static_cast<std::uint32_t>(size / kMegabyte);
    }
    if (bytes != nullptr) {
        *bytes = static_cast<std::uint32_t>(size % kMegabyte);
    }
    if (ioSize != nullptr) {
        *ioSize = facts.st_blksize > 0 ? static_cast<std::uint32_t>(facts.st_blksize) : 8 * 1024;
    }
    return 0;
}

// The library's listing of a folder (the verifier's search for a queue's extent files): of the
// file's folder, the extent files held; of any other, none.
int ListHeld(const char* folder, char*** names, int* count) {
    *names = nullptr;
    *count = 0;
    const HeldFile* file = HeldReportFile();
    if (file == nullptr || QueueExtentFolder(file->path) != folder) {
        return ENOENT;
    }
    const std::vector<std::string> entries = HeldExtentNames();
    if (entries.empty()) {
        return 0;
    }
    auto* list = static_cast<char**>(std::calloc(entries.size(), sizeof(char*)));
    if (list == nullptr) {
        return ENOMEM;
    }
    for (const std::string& entry : entries) {
        list[*count] = strdup(entry.c_str());
        if (list[*count] == nullptr) {
            FreeList(list, *count);
            *count = 0;
            return ENOMEM;
        }
        ++*count;
    }
    *names = list;
    return 0;
}

bool HeldNamedPipe(const std::string& path) {
    const HeldFile* file = FindHeldFile(path);
    return file != nullptr && file->statError == 0 && S_ISFIFO(file->facts.st_mode);
}

template <class Setter, class Hook>
void SetHook(const char* name, Hook hook) {
    if (const auto set = reinterpret_cast<Setter>(DbLoader::Symbol(db_h::DbLibHandle, name))) {
        set(hook);
    }
}

void OpenFilesReadOnly() {
    using SetOpen = int (*)(int (*)(const char*, int, ...));
    using SetUnlink = int (*)(int (*)(const char*));
    using SetExists = int (*)(int (*)(const char*, int*));
    using SetIoInfo =
        int (*)(int (*)(const char*, int, std::uint32_t*, std::uint32_t*, std::uint32_t*));
    using SetList = int (*)(int (*)(const char*, char***, int*));
    using SetFree = int (*)(void (*)(char**, int));
    AnswerNamedPipesFrom(HeldNamedPipe);
    if (db_h::DbLibHandle != nullptr) {
        SetHook<SetOpen>("db_env_set_func_open", OpenHeld);
        SetHook<SetExists>("db_env_set_func_exists", HeldExists);
        SetHook<SetIoInfo>("db_env_set_func_ioinfo", DescriptorSize);
        // Both or neither: the library frees its list as it was made.
        const auto setList = reinterpret_cast<SetList>(
            DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_dirlist"));
        const auto setFree = reinterpret_cast<SetFree>(
            DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_dirfree"));
        if (setList != nullptr && setFree != nullptr) {
            setFree(FreeList);
            setList(ListHeld);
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
    std::vector<std::string> missing;
    HoldReportFiles(path);
    processorCount = __sysconf(_SC_NPROCESSORS_ONLN);  // NOLINT(bugprone-reserved-identifier)
    OpenFilesReadOnly();
    static AnonymousFiles files(kWorkerLimits.anonymousFiles);
    anonymousFiles = &files;
    SetLimits();
    DropCapabilities();
    if (!ForbidNewPrivileges()) {
        missing.emplace_back(kNoNewPrivilegesLayer);
    }
    const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
    const bool landlock = abi > 0 && ApplyLandlock(HeldRegularFiles(), abi);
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
