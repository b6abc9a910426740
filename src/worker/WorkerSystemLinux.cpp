#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Confinement.h"
#include "MapLimit.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// What the window said on the command line: its process number and the report's time limit in
// seconds.
long parentPid = 0;
long timeLimitSeconds = 0;

// The system calls a report, an identify and a verify make once the file is to be opened,
// measured with strace -f on sound, large, damaged, killing and named-database files, with
// what the C run time's abort and the library's waits need; the 32-bit names beside their
// 64-bit ones. Calls that reach past the worker's own descriptors (open, fcntl, mmap, tgkill,
// memfd_create) are allowed with some arguments only, below. Any other call kills the worker
// (SIGSYS).
constexpr const char* kAllowedCalls[] = {
    // the file, the records and the verifier's anonymous temporary files
    "read", "write", "writev", "pread64", "pwrite64", "lseek", "_llseek", "close",
    "newfstatat", "fstat", "stat", "lstat", "fstat64", "stat64", "lstat64", "fstatat64", "statx",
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

// Opens that could change a file: with Landlock missing (or too old to cover truncation) only
// these flags stand between the worker and the user's files.
constexpr scmp_datum_t kWritingOpenFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

// fcntl's commands the library and the run time use on their own descriptors. Everything else
// reaches another process or another program's use of the file: an owner and a signal for I/O
// (F_SETOWN, F_SETOWN_EX, F_SETSIG, O_ASYNC), leases, folder notices, locks of any kind (the
// library locks nothing without an environment), the pipe's size.
constexpr scmp_datum_t kAllowedFcntl[] = {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC};

constexpr rlim_t kGiB = rlim_t{1} << 30;
// Open files: the standard three, the file (the library opens it twice) and the verifier's
// temporary files (three for a file of 100 MiB); eight at most, measured.
constexpr rlim_t kOpenFiles = 12;
// The verifier's temporary files hold about 190 bytes for each page: under 5 MiB for a file of
// 100 MiB in 4 KiB pages, some 40 MiB in 512-byte pages. Anonymous files are memory: the
// most a worker can hold in them is (kOpenFiles - 3) x this, 1.125 GiB.
constexpr rlim_t kWrittenFileBytes = rlim_t{128} << 20;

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

// Read of the one file and of its extent files if it is a queue; nothing else in the file
// system, no TCP, no abstract socket or signal outside. False when it could not be applied at
// all.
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

// A call allowed with these arguments only; a call this architecture lacks is left out.
template <typename... Comparisons>
bool AllowWhere(scmp_filter_ctx filter, const char* name, Comparisons... comparisons) {
    const int call = seccomp_syscall_resolve_name(name);
    return call == __NR_SCMP_ERROR ||
           seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(comparisons), comparisons...) == 0;
}

bool ApplySeccomp() {
    const Filter filter;
    if (filter.Get() == nullptr) {
        return false;
    }
    // The worker holds nothing of another's for a speculative attack to take: it keeps the
    // processor's speculation, which the kernel would otherwise restrict for a filtered process.
    seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_SSB, 1);
    // Calls sorted in a tree: a quarter less to build at each start (some 85 of 340 us here),
    // and fewer steps for each call.
    seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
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
    // Files for reading only, whatever Landlock the kernel has; no openat2, whose flags a
    // filter cannot see, and no creat.
    ok = ok && AllowWhere(filter.Get(), "open", SCMP_A1(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0));
    ok = ok && AllowWhere(filter.Get(), "openat", SCMP_A2(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0));
    for (const char* name : {"fcntl", "fcntl64"}) {
        for (const scmp_datum_t command : kAllowedFcntl) {
            ok = ok && AllowWhere(filter.Get(), name, SCMP_A1(SCMP_CMP_EQ, command));
        }
        ok = ok && AllowWhere(filter.Get(), name, SCMP_A1(SCMP_CMP_EQ, F_SETFL),
                              SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0));
    }
    // The verifier's temporary files, and no flag that would let them be sealed or executed.
    ok = ok && AllowWhere(filter.Get(), "memfd_create", SCMP_A1(SCMP_CMP_EQ, MFD_CLOEXEC));
    return ok && seccomp_load(filter.Get()) == 0;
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

// A worker the superuser started gives up the superuser's powers, which would pass over the
// window's refusal to be read or traced and over every file's permissions.
static void DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, none);
}

std::vector<std::string> ConfineWorker(const std::string& path) {
    std::vector<std::string> missing;
    OpenFilesReadOnly();
    SetLimits(path);
    DropCapabilities();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        missing.emplace_back(kNoNewPrivilegesLayer);
    }
    const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
    HoldFolder(path);
    const bool landlock = abi > 0 && ApplyLandlock(path, abi);
    for (std::string& layer : MissingLandlockLayers(landlock ? abi : 0)) {
        missing.push_back(std::move(layer));
    }
    if (!ApplySeccomp()) {
        missing.emplace_back(kSeccompLayer);
    }
    return missing;
}

// Without the filter a taken-over worker would signal the window on a kernel whose Landlock
// has no scopes (every kernel before 6.12), and write the user's files on one without Landlock:
// it reads no file then. Every other layer has something that makes up for it.
bool RunsWithout(const std::string& layer) {
    return layer != kSeccompLayer;
}

std::string TemporaryFolder() {
    return {};  // the verifier's temporary files are anonymous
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
