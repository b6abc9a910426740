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

#include "Policy.h"
#include "MapLimit.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// What the window said on the command line: its process number and the report's time limit in
// seconds.
long parentPid = 0;
long timeLimitSeconds = 0;

constexpr rlim_t Bytes(std::uint64_t bytes) {
    return static_cast<rlim_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<rlim_t>::max() - 1));
}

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
    const rlim_t bound = Bytes(AddressSpaceBytes(size, ReportMapSize()));
    Limit(RLIMIT_AS, bound, bound);
#else
    (void)path;
#endif
    if (timeLimitSeconds > 0) {
        const auto soft = static_cast<rlim_t>(timeLimitSeconds) +
                          static_cast<rlim_t>(kWorkerLimits.processorSecondsPastTimeLimit);
        Limit(RLIMIT_CPU, soft, soft + 1);
    }
    Limit(RLIMIT_NOFILE, Bytes(kWorkerLimits.openFiles), Bytes(kWorkerLimits.openFiles));
    Limit(RLIMIT_CORE, Bytes(kWorkerLimits.coreFileBytes), Bytes(kWorkerLimits.coreFileBytes));
    Limit(RLIMIT_FSIZE, Bytes(kWorkerLimits.writtenFileBytes), Bytes(kWorkerLimits.writtenFileBytes));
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
            AddRule(ruleset, (folder + name).c_str(), kLandlockFileRights, false);
        }
    }
    closedir(entries);
}

// Read of the one file and of its extent files if it is a queue; nothing else in the file
// system, no TCP, no abstract socket or signal outside. False when it could not be applied at
// all.
bool ApplyLandlock(const std::string& path, int abi) {
    RulesetAttr attr;
    for (const LandlockStep& step : kLandlockSteps) {
        if (step.abi <= abi) {
            attr.handledFs |= step.fs;
            attr.handledNet |= step.net;
            attr.scoped |= step.scoped;
        }
    }
    const Fd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (ruleset.Get() < 0) {
        return false;
    }
    AddRule(ruleset.Get(), path.c_str(), kLandlockFileRights, false);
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

scmp_arg_cmp Comparison(const SeccompArgument& argument, scmp_datum_t self) {
    switch (argument.test) {
        case SeccompArgument::Equal:
            return SCMP_CMP(argument.index, SCMP_CMP_EQ, argument.value);
        case SeccompArgument::NoneOf:
            return SCMP_CMP(argument.index, SCMP_CMP_MASKED_EQ, argument.value, 0);
        case SeccompArgument::OwnProcess:
            break;
    }
    return SCMP_CMP(argument.index, SCMP_CMP_EQ, self);
}

// A call allowed with these arguments only; a call this architecture lacks is left out.
bool Allow(scmp_filter_ctx filter, const char* name, const scmp_arg_cmp* comparisons,
           unsigned count) {
    const int call = seccomp_syscall_resolve_name(name);
    return call == __NR_SCMP_ERROR ||
           seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, comparisons) == 0;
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
    for (const char* name : kSeccompAllowedCalls) {
        ok = ok && Allow(filter.Get(), name, nullptr, 0);
    }
    const auto self = static_cast<scmp_datum_t>(getpid());
    for (const SeccompRule& rule : kSeccompArgumentRules) {
        scmp_arg_cmp comparisons[std::size(rule.arguments)];
        for (unsigned i = 0; i < rule.count; ++i) {
            comparisons[i] = Comparison(rule.arguments[i], self);
        }
        ok = ok && Allow(filter.Get(), rule.call, comparisons, rule.count);
    }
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
void DropCapabilities() {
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

bool RunsWithout(const std::string& layer) {
    return std::find(std::begin(kLayersNeededToRead), std::end(kLayersNeededToRead), layer) ==
           std::end(kLayersNeededToRead);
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
