#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#endif

// What the report's worker may do, as data, in one place: the window starts it with the start
// layers and the environment below, the worker confines itself by the rest, names in Unconfined
// records the layers this system could not give it, and --version names those it applies. One
// file per mechanism reads it.

// The worker's whole environment: any of these the window has, nothing else. The worker needs
// none of the session's variables; the library reads the environment only when asked to.
namespace policy_detail {
inline constexpr const char* kWorkerEnvironment[] = {
#if defined(QUILLMERE_TESTING)
    "QUILLMERE_LANDLOCK_ABI",  // the test build's switch: pretends an older kernel
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
#endif
    nullptr,  // the list may otherwise be empty
};
}  // namespace policy_detail
inline constexpr std::span<const char* const> kWorkerEnvironment(
    policy_detail::kWorkerEnvironment, std::size(policy_detail::kWorkerEnvironment) - 1);

// What the window gives every worker before it starts, and the limits it sets itself.
inline constexpr const char* kStartLayers[] = {
    "a minimal environment",      "no inherited descriptors",
    "a process group of its own", "a window it cannot read or trace",
    "anonymous temporary files",  "limits on memory, processor time, open files and file size",
};

// The worker's current folder, never one of the user's.
inline constexpr char kWorkerFolder[] = "/";

#if defined(__linux__)
// --- Linux -------------------------------------------------------------------------------

// Landlock's rights as the kernel's interface numbers them (the system's header may be older
// than the running kernel).
namespace landlock {
inline constexpr std::uint64_t kReadFile = 1 << 2;
inline constexpr std::uint64_t kAbiOneFs =
    (std::uint64_t{1} << 13) - 1;  // executing to making a link
inline constexpr std::uint64_t kRefer = 1 << 13, kTruncate = 1 << 14, kIoctlDev = 1 << 15;
inline constexpr std::uint64_t kBindTcp = 1 << 0, kConnectTcp = 1 << 1;
inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1 << 0, kScopeSignal = 1 << 1;
}  // namespace landlock

// Landlock's rights come in steps, one per ABI of the kernel's; the worker asks for each step
// the kernel has and handles every right of it, keeping only kLandlockFileRights on its file.
// A kernel of an older ABI lacks the later steps' layers; the seccomp filter and the window's
// refusal to be read or traced make up for what they can, as each step says.
struct LandlockStep {
    int abi;
    std::uint64_t fs, net, scoped;  // the rights the step adds to those the worker handles
    const char* layer;
    const char* standIn;  // what keeps the worker from it without the step
};
inline constexpr LandlockStep kLandlockSteps[] = {
    {1, landlock::kAbiOneFs, 0, 0, "Landlock file rules",
     "the seccomp filter allows no call that names a path: the worker reads only the files it "
     "opened before"},
    {2, landlock::kRefer, 0, 0, "Landlock rule on renames and links",
     "the seccomp filter allows neither"},
    {3, landlock::kTruncate, 0, 0, "Landlock rule on truncation",
     "the seccomp filter allows no truncation"},
    {4, 0, landlock::kBindTcp | landlock::kConnectTcp, 0, "Landlock network rules",
     "the seccomp filter allows no socket"},
    {5, landlock::kIoctlDev, 0, 0, "Landlock rule on device controls",
     "the seccomp filter allows no ioctl"},
    {6, 0, 0, landlock::kScopeAbstractUnixSocket | landlock::kScopeSignal,
     "Landlock scopes for abstract sockets and signals",
     "the seccomp filter allows no socket, no signal but to itself and no file control that "
     "signals"},
};
// The newest ABI whose rights the worker asks for.
inline constexpr int kLandlockNewestAbi = 6;
static_assert(kLandlockSteps[std::size(kLandlockSteps) - 1].abi == kLandlockNewestAbi);

// What the worker may do with the report's file and, for a queue, with each of its extent
// files ("__dbq.NAME.N" beside it): read them. Nothing else in the file system.
inline constexpr std::uint64_t kLandlockFileRights = landlock::kReadFile;

// Without any Landlock the details name it once, not each of its steps.
inline constexpr char kLandlockLayer[] = "Landlock";
inline constexpr char kLandlockStandIn[] =
    "the seccomp filter allows no call that names a path, no socket and no signal outside, and "
    "the worker reads only the files it opened before";
inline constexpr char kNoNewPrivilegesLayer[] = "no new privileges";
inline constexpr char kSeccompLayer[] = "seccomp filter";

// The layers the worker reads no file without. Without the filter a taken-over worker would
// signal the window on a kernel whose Landlock has no scopes (every kernel before 6.12), and
// write the user's files on one without Landlock. Every other layer has something that makes
// up for it.
inline constexpr const char* kLayersNeededToRead[] = {kSeccompLayer};

// What the worker applies to itself once it holds every file it reads (src/worker/HeldFiles.h),
// in this order (WorkerLayersLinux.cpp): its anonymous files made, while it may still make
// them, and the library's file calls answered from those and the files held; then the limits,
// the privileges given up, the no-new-privileges flag that Landlock and the filter need,
// Landlock, and the seccomp filter last, which would refuse the others' calls.
enum class WorkerLayer : std::uint8_t {
    // The verifier's temporary files, kWorkerLimits.anonymousFiles of them, made now
    // (AnonymousFilesLinux.cpp).
    AnonymousFiles,
    // The library's opens of an existing file only for reading, of any other path as missing;
    // the files it makes one of the anonymous files, its removals only of those; its tests,
    // sizes and listings of a folder from the files held (LibraryFilesLinux.cpp).
    LibraryFileCalls,
    Limits,           // kWorkerLimits (LimitsLinux.cpp)
    Capabilities,     // dropped (PrivilegesLinux.cpp)
    NoNewPrivileges,  // (PrivilegesLinux.cpp)
    Landlock,         // kLandlockSteps (LandlockLinux.cpp)
    SeccompFilter,    // kSeccompAllowedCalls and its rules (SeccompLinux.cpp)
};
inline constexpr WorkerLayer kWorkerLayers[] = {
    WorkerLayer::AnonymousFiles, WorkerLayer::LibraryFileCalls, WorkerLayer::Limits,
    WorkerLayer::Capabilities,   WorkerLayer::NoNewPrivileges,  WorkerLayer::Landlock,
    WorkerLayer::SeccompFilter,
};
static_assert(kWorkerLayers[std::size(kWorkerLayers) - 1] == WorkerLayer::SeccompFilter);

// Where the library is told to make its temporary files, which are anonymous: a folder that
// exists for the library alone.
inline constexpr char kAnonymousFolder[] = "/quillmere-anonymous";

// The system calls a report, an identify and a verify make once the file is to be opened,
// measured with strace -f on every kind of file (sound, large, damaged, killing, a queue with
// its extent files, named databases), with what the C run time's abort and the library's waits
// need; the 32-bit names beside their 64-bit ones. A name this architecture lacks is left out.
// None names a path: every file the worker reads is open before (src/worker/HeldFiles.h), so no
// open, stat, access, readlink or the like of any path, whatever Landlock the kernel has. Calls
// that reach past the worker's own descriptors (fcntl, mmap, tgkill) are allowed with some
// arguments only, in kSeccompArgumentRules. Any other call kills the worker (SIGSYS): among them
// memfd_create (its anonymous files are made before, kWorkerLimits.anonymousFiles) and every
// call that grows a file but a write (ftruncate, fallocate), so that no file it holds passes the
// file-size limit.
inline constexpr const char* kSeccompAllowedCalls[] = {
    // the file, the records and the verifier's anonymous temporary files
    "read",
    "write",
    "writev",
    "pread64",
    "pwrite64",
    "lseek",
    "_llseek",
    "close",
    "fstat",
    "fstat64",
    // memory; mmap and mprotect without PROT_EXEC, below
    "munmap",
    "mremap",
    "madvise",
    "brk",
    // the run time, its abort (tgkill on itself only, below), its count of processors (the
    // files it reads them from being out of reach) and the library's waits
    "futex",
    "getpid",
    "gettid",
    "sched_getaffinity",
    "rt_sigprocmask",
    "rt_sigaction",
    "rt_sigreturn",
    "sigreturn",
    "sched_yield",
    "select",
    "_newselect",
    "pselect6",
    "nanosleep",
    "clock_nanosleep",
    "clock_gettime",
    "clock_gettime64",
    "gettimeofday",
    "time",
    "exit",
    "exit_group",
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // A sanitized build's run time: a pipe to itself to tell whether memory can be read, and
    // its signal stack taken down at the exit.
    "pipe2",
    "pipe",
    "sigaltstack",
#endif
};

// A test of one argument of a call.
struct SeccompArgument {
    enum Test : std::uint8_t { Equals, Without, IsOwnProcess } test;
    unsigned index;       // the argument, from 0
    std::uint64_t value;  // Equals: the value; Without: the bits that must all be clear
};
constexpr SeccompArgument ArgEquals(unsigned index, std::uint64_t value) {
    return {SeccompArgument::Equals, index, value};
}
constexpr SeccompArgument ArgWithout(unsigned index, std::uint64_t bits) {
    return {SeccompArgument::Without, index, bits};
}
// The worker's own process number, known when the filter is built.
constexpr SeccompArgument ArgIsOwnProcess(unsigned index) {
    return {SeccompArgument::IsOwnProcess, index, 0};
}

// A call allowed when all of its arguments' tests hold.
struct SeccompRule {
    const char* call;
    SeccompArgument arguments[2];
    unsigned count;
};
constexpr SeccompRule AllowWhere(const char* call, SeccompArgument argument) {
    return {call, {argument, {}}, 1};
}
constexpr SeccompRule AllowWhere(const char* call, SeccompArgument first, SeccompArgument second) {
    return {call, {first, second}, 2};
}

// The calls that take a path relative to a descriptor, of which the C library makes its fstat
// (newfstatat(fd, "", buf, AT_EMPTY_PATH)). A filter cannot read the path, and an absolute one
// would ignore the descriptor: each is trapped, and the worker answers one whose path is empty
// with AT_EMPTY_PATH as fstat of the descriptor (statx as missing, where the C library then
// falls back on fstatat64); any other ends the worker with SIGSYS, as the filter does.
inline constexpr const char* kSeccompDescriptorStatCalls[] = {
    "newfstatat",
    "fstatat64",
    "statx",
};

// The calls allowed with some arguments only, in the order the filter takes them.
inline constexpr SeccompRule kSeccompArgumentRules[] = {
    // No new code once the library is loaded.
    AllowWhere("mmap", ArgWithout(2, PROT_EXEC)),
    AllowWhere("mmap2", ArgWithout(2, PROT_EXEC)),
    AllowWhere("mprotect", ArgWithout(2, PROT_EXEC)),
    // Signals to itself only (abort).
    AllowWhere("tgkill", ArgIsOwnProcess(0)),
};

// A command of a call that takes one as its argument 1, allowed with any argument 2 but where
// flagsAllowed says which of its bits argument 2 may have.
struct SeccompCommand {
    std::uint64_t command;
    std::uint64_t flagsAllowed = ~std::uint64_t{0};
};

// A call under each of its names (the 64-bit one and the 32-bit one) allowed with these
// commands only.
struct SeccompCommandRule {
    std::span<const char* const> calls;
    std::span<const SeccompCommand> commands;
};

// The kernel's own O_LARGEFILE, which it sets on every file of a 64-bit process (and F_GETFL
// then gives back), where the C library's is 0.
#if defined(__aarch64__) || defined(__arm__)
inline constexpr std::uint64_t kKernelLargeFile = 0400000;
#else
inline constexpr std::uint64_t kKernelLargeFile = 0100000;
#endif

// What F_SETFL may be handed: whatever F_GETFL gives for a file the worker holds (the access
// mode, the flags it was opened with that stay on the file) with O_NONBLOCK or O_APPEND set or
// cleared. Not O_ASYNC, which signals an owner whenever the file is ready, nor any bit F_GETFL
// never gives. The kernel reads only the low 32 bits of the flags, and so does the filter.
inline constexpr std::uint64_t kSeccompSetFlagsAllowed =
    O_ACCMODE | O_APPEND | O_NONBLOCK | O_DSYNC | O_SYNC | O_DIRECT | O_NOATIME | O_CLOEXEC |
    O_NOFOLLOW | O_DIRECTORY | kKernelLargeFile;
static_assert((kSeccompSetFlagsAllowed & O_ASYNC) == 0);

namespace policy_detail {
inline constexpr const char* kFileControlCalls[] = {"fcntl", "fcntl64"};
inline constexpr SeccompCommand kFileControlCommands[] = {
    {F_GETFD}, {F_SETFD}, {F_GETFL}, {F_DUPFD_CLOEXEC}, {F_SETFL, kSeccompSetFlagsAllowed},
};
}  // namespace policy_detail

// fcntl's commands the library and the run time use on their own descriptors. Everything else
// reaches another process or another program's use of the file: an owner and a signal for I/O
// (F_SETOWN, F_SETOWN_EX, F_SETSIG, O_ASYNC), leases, folder notices, locks of any kind (the
// library locks nothing without an environment), the pipe's size.
inline constexpr SeccompCommandRule kSeccompFileControl{policy_detail::kFileControlCalls,
                                                        policy_detail::kFileControlCommands};

// The limits the worker sets itself before it opens the file, soft and hard alike but for
// the processor time.
struct WorkerLimits {
    // Open files: the standard three, the anonymous files (held from the start), the file (the
    // library opens it twice) and a queue's extent files (four at a time); eleven at most,
    // measured with strace on a queue of 26 extent files, so three to spare.
    std::uint64_t openFiles = 15;
    // The anonymous files, made before the filter refuses more and each handed out once, to the
    // verifier's temporary files: it makes three for every file, of any kind and size, one
    // named database or thousands, sound or damaged (measured with strace); a report or an
    // identification makes none. A fourth is refused (EMFILE): the library keeps those pages
    // in its cache, and fails (EIO) where they do not fit.
    std::uint64_t anonymousFiles = 3;
    // The largest file the worker may write, and so each anonymous file: the verifier's three
    // hold about 200 bytes for each page, 12 MiB for a file of 200 MiB in 4 KiB pages, 32 MiB
    // for one of 88 MiB in 512-byte pages (measured; the window verifies files of up to
    // 100 MiB).
    std::uint64_t writtenFileBytes = std::uint64_t{128} << 20;
    std::uint64_t coreFileBytes = 0;
    // The address space: the file's mapped part and this much room for the library besides
    // (see AddressSpaceBytes). Not set in a sanitized build, which reserves terabytes for its
    // shadow memory.
    std::uint64_t addressSpaceBeyondMap = std::uint64_t{1} << 30;
    // Processor time past the window's own limit, which names the limit in its box and comes
    // first however busy the machine is: SIGXCPU then, SIGKILL a second later.
    std::uint64_t processorSecondsPastTimeLimit = 1;
};
inline constexpr WorkerLimits kWorkerLimits{};

// The address space of a worker whose file has fileSize bytes and that may map mapSize of it;
// a loop is ended by the kernel too, just after the report's time limit.
constexpr std::uint64_t AddressSpaceBytes(std::uint64_t fileSize, std::uint64_t mapSize) {
    const std::uint64_t mapped = fileSize < mapSize ? fileSize : mapSize;
    return mapped + kWorkerLimits.addressSpaceBeyondMap;
}

// The most memory a worker whose file has fileSize bytes holds, whatever it does: its address
// space, which counts all it maps (its anonymous files' pages too, while mapped), and its
// anonymous files written full, which a map of one page keeps whole once the file is closed.
// 1.375 GiB for a small file, at most 5.375 GiB. (A sanitized build sets no address-space
// limit: there only the anonymous files are bounded.)
constexpr std::uint64_t HeldMemoryBytes(std::uint64_t fileSize, std::uint64_t mapSize) {
    return AddressSpaceBytes(fileSize, mapSize) +
           kWorkerLimits.anonymousFiles * kWorkerLimits.writtenFileBytes;
}

// The Landlock layers a kernel of that ABI lacks (0: none at all, named once), each with what
// makes up for it in brackets.
std::vector<std::string> MissingLandlockLayers(int abi);

// The Landlock ABI of the running kernel, 0 without Landlock. In the test build never above
// QUILLMERE_LANDLOCK_ABI when that is set, which pretends an older kernel; the product's build
// never reads it.
int LandlockAbi();

// Whether the kernel takes a seccomp filter that kills the process.
bool SeccompFilterAvailable();

// For --version: the layers this system gives the report program, in a sentence.
std::string ConfinementSummary();
#endif  // __linux__

#if defined(_WIN32)
// Windows: the job, the token, the mitigations, the environment and the temporary folder.
#include "PolicyWin32.h"
#endif  // _WIN32
