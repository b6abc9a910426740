#include <dirent.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Confinement.h"
#include "MapLimit.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// What the window said on the command line: its process number, the report's time limit in
// seconds and the report's private folder.
long parentPid = 0;
long timeLimitSeconds = 0;
std::string privateFolder;

// The system calls a report, an identify and a verify make once the file is to be opened,
// measured with strace -f on sound, large, damaged and killing files, with what the C run
// time's abort and the library's waits need; the 32-bit names beside their 64-bit ones. Any
// other call kills the worker (SIGSYS).
constexpr const char* kAllowedCalls[] = {
    // the file, the records and the verifier's temporary file
    "read", "write", "writev", "pread64", "pwrite64", "lseek", "_llseek", "openat", "open",
    "close", "newfstatat", "fstat", "stat", "lstat", "fstat64", "stat64", "lstat64",
    "fstatat64", "statx", "fcntl", "fcntl64", "unlink", "unlinkat",
    // memory; mmap and mprotect without PROT_EXEC, below
    "munmap", "mremap", "madvise", "brk",
    // the run time, its abort (tgkill on itself only, below), its count of processors (the
    // files it reads them from being out of reach) and the library's waits
    "futex", "getpid", "gettid", "sched_getaffinity", "rt_sigprocmask", "rt_sigaction",
    "rt_sigreturn", "sigreturn", "sched_yield", "select", "_newselect", "pselect6", "nanosleep",
    "clock_nanosleep", "clock_gettime", "clock_gettime64", "gettimeofday", "time", "exit",
    "exit_group",
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // A sanitized build's run time: a pipe to itself to tell whether memory can be read, and
    // its signal stack taken down at the exit.
    "pipe2", "pipe", "sigaltstack",
#endif
};

constexpr rlim_t kGiB = rlim_t{1} << 30;
// Open files: the standard three, the file (the library opens it twice) and the verifier's
// temporary files.
constexpr rlim_t kOpenFiles = 16;
// The verifier's temporary file holds a few per cent of a file of at most 100 MiB.
constexpr rlim_t kWrittenFileBytes = rlim_t{256} << 20;

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// The address space is the file's mapped size and room for the library besides; a loop is
// ended by the kernel too, just after the report's time limit.
void SetLimits(const std::string& path) {
#if !defined(__SANITIZE_ADDRESS__)
    // A sanitized build reserves terabytes of address space for its shadow memory: there
    // the address space is left unbounded.
    struct stat file {};
    const std::uint64_t size = stat(path.c_str(), &file) == 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
    const std::uint64_t space = std::min<std::uint64_t>(size, ReportMapSize()) + kGiB;
    const rlim_t bound = static_cast<rlim_t>(
        std::min<std::uint64_t>(space, std::numeric_limits<rlim_t>::max() - 1));
    Limit(RLIMIT_AS, bound, bound);
#else
    (void)path;
#endif
    if (timeLimitSeconds > 0) {
        // A second past the window's own limit, which names the limit in its box and comes
        // first however busy the machine is; SIGXCPU then, SIGKILL a second later.
        Limit(RLIMIT_CPU, static_cast<rlim_t>(timeLimitSeconds + 1),
              static_cast<rlim_t>(timeLimitSeconds + 2));
    }
    Limit(RLIMIT_NOFILE, kOpenFiles, kOpenFiles);
    Limit(RLIMIT_CORE, 0, 0);
    Limit(RLIMIT_FSIZE, kWrittenFileBytes, kWrittenFileBytes);
}

// Landlock's ABI as this program knows it: its structures from the kernel's interface, the
// rights of each step (the system's header may be older than the running kernel).
struct RulesetAttr {
    std::uint64_t handledFs = 0, handledNet = 0, scoped = 0;
};
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed = 0;
    std::int32_t parentFd = -1;
};
constexpr int kRulePathBeneath = 1;
constexpr std::uint64_t kFsWriteFile = 1 << 1, kFsReadFile = 1 << 2,
                        kFsReadDir = 1 << 3, kFsRemoveDir = 1 << 4, kFsRemoveFile = 1 << 5,
                        kFsMakeDir = 1 << 7, kFsMakeReg = 1 << 8, kFsRefer = 1 << 13,
                        kFsTruncate = 1 << 14, kFsIoctlDev = 1 << 15;
constexpr std::uint64_t kNetBindTcp = 1 << 0, kNetConnectTcp = 1 << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1 << 0, kScopeSignal = 1 << 1;

// The rights a kernel of that ABI handles: every one it knows.
std::uint64_t HandledFs(int abi) {
    std::uint64_t rights = (std::uint64_t{1} << 13) - 1;  // ABI 1: from executing to making a link
    rights |= abi >= 2 ? kFsRefer : 0;
    rights |= abi >= 3 ? kFsTruncate : 0;
    rights |= abi >= 5 ? kFsIoctlDev : 0;
    return rights;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

bool AddRule(int ruleset, const char* path, std::uint64_t allowed, bool directory) {
    const Fd target(open(path, O_PATH | O_CLOEXEC));
    struct stat kind {};
    if (target.Get() < 0 || fstat(target.Get(), &kind) != 0 || S_ISDIR(kind.st_mode) != directory) {
        return false;  // a folder given as the file would open everything beneath it
    }
    const PathBeneathAttr rule{allowed, target.Get()};
    return syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
}

// A queue's extent files, which the library keeps beside it as "__dbq.NAME.N": read of each
// that is there now. Nothing else of the folder becomes readable.
void AddExtentRules(int ruleset, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        "__dbq." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            AddRule(ruleset, (folder + name).c_str(), kFsReadFile, false);
        }
    }
    closedir(entries);
}

// Read of the one file and of its extent files if it is a queue; read, write, make and remove
// in the private folder; nothing else in the file system, no TCP, no abstract socket or signal
// outside. False when it could not be applied at all.
bool ApplyLandlock(const std::string& path, int abi) {
    RulesetAttr attr;
    attr.handledFs = HandledFs(abi);
    attr.handledNet = abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0;
    attr.scoped = abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0;
    const Fd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (ruleset.Get() < 0) {
        return false;
    }
    AddRule(ruleset.Get(), path.c_str(), kFsReadFile, false);
    AddExtentRules(ruleset.Get(), path);
    if (!privateFolder.empty()) {
        const std::uint64_t folder = (kFsReadFile | kFsWriteFile | kFsReadDir | kFsRemoveFile |
                                      kFsRemoveDir | kFsMakeReg | kFsMakeDir | kFsTruncate) &
                                     attr.handledFs;
        AddRule(ruleset.Get(), privateFolder.c_str(), folder, true);
    }
    return syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) == 0;
}

class Filter {
  public:
    Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    ~Filter() { seccomp_release(context_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    scmp_filter_ctx Get() const { return context_; }

  private:
    scmp_filter_ctx context_;
};

bool ApplySeccomp() {
    const Filter filter;
    if (filter.Get() == nullptr) {
        return false;
    }
    // The worker holds nothing of another's for a speculative attack to take: it keeps the
    // processor's speculation, which the kernel would otherwise restrict for a filtered process.
    seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_SSB, 1);
    bool ok = true;
    for (const char* name : kAllowedCalls) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR) {
            ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, call, 0) == 0;
        }
    }
    // No new code once the library is loaded; signals to itself only (abort).
    for (const char* name : {"mmap", "mmap2", "mprotect"}) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR) {
            ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, call, 1,
                                        SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
        }
    }
    const auto self = static_cast<scmp_datum_t>(getpid());
    ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    return ok && seccomp_load(filter.Get()) == 0;
}

// The library opens every file through this: an existing file only ever for reading. Its
// statistics call reopens a file whose root page is gone for writing (__db_reopen, which opens
// the file without DB_RDONLY); read-only, it fails there as it does when allowed to write, and
// can write nothing. Only the verifier's temporary files, which it makes, are opened to write.
int OpenReadOnly(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    } else if ((flags & O_ACCMODE) != O_RDONLY) {
        flags = (flags & ~O_ACCMODE) | O_RDONLY;
    }
    return open(path, flags, mode);
}

void OpenFilesReadOnly() {
    using SetOpen = int (*)(int (*)(const char*, int, ...));
    if (db_h::DbLibHandle != nullptr) {
        if (const auto set = reinterpret_cast<SetOpen>(
                DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_open"))) {
            set(OpenReadOnly);
        }
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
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
        } else if (std::strcmp(argv[i], "--folder") == 0) {
            privateFolder = argv[i + 1];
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
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        missing.emplace_back(kNoNewPrivilegesLayer);
    }
    const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
    if (abi > 0 && ApplyLandlock(path, abi)) {
        for (std::string& layer : MissingLandlockLayers(abi)) {
            missing.push_back(std::move(layer));
        }
    } else {
        missing.emplace_back(kLandlockLayer);
    }
    if (!ApplySeccomp()) {
        missing.emplace_back(kSeccompLayer);
    }
    return missing;
}

std::string TemporaryFolder() {
    return privateFolder;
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
