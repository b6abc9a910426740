// The filter built from the policy, loaded in a child: a call on the list, or with arguments
// its rules allow, passes; any other call kills the child in the act.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

#include "ConfineLinux.h"
#include "InChild.h"
#include "Policy.h"

namespace {

// What a row's call needs, found in the child before the filter is loaded: the row is then
// killed or let through for its own call alone (getppid, getpid and the first mmap would each
// be calls of their own, some of them off the list).
struct Before {
    pid_t parent = 0, self = 0, thread = 0;
    int fd = -1;           // the read end of a pipe of the child's own
    int flags = 0;         // its status flags
    int held = -1;         // a file opened as the worker holds its file
    int heldFlags = 0;     // its status flags
    int socket = -1;       // a Unix socket, unconnected
    long readableMap = 0;  // a page mapped for reading
};

Before Prepare() {
    Before b;
    b.parent = getppid();
    b.self = getpid();
    b.thread = static_cast<pid_t>(syscall(SYS_gettid));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        _exit(4);
    }
    b.fd = fds[0];
    b.flags = fcntl(b.fd, F_GETFL);
    b.held = open("/proc/self/exe", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    b.heldFlags = fcntl(b.held, F_GETFL);
    b.socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    b.readableMap =
        reinterpret_cast<long>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return b;
}

struct CallCase {
    std::string description;
    std::function<long(const Before&)> call;  // one raw system call: the C library might make
                                              // another
    bool allowed;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.description;
}

long Map(int protection) {
    return syscall(SYS_mmap, nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

long Fcntl(const Before& b, int command, long argument) {
    return syscall(SYS_fcntl, b.fd, command, argument);
}

// Every open names a path: refused whatever its flags, through either call. (Each flag that
// could change a file has its row, so that an open let through for reading still fails them.)
void AddOpens(std::vector<CallCase>& cases) {
    struct Flag {
        const char* name;
        int flags;
    };
    for (const Flag& flag :
         {Flag{"for_writing", O_WRONLY}, Flag{"for_reading_and_writing", O_RDWR},
          Flag{"to_truncate", O_RDONLY | O_TRUNC}, Flag{"to_append", O_RDONLY | O_APPEND},
          Flag{"to_make", O_RDONLY | O_CREAT}}) {
        const int flags = flag.flags;
        cases.push_back({std::string("open_") + flag.name,
                         [flags](const Before&) {
                             return syscall(SYS_openat, AT_FDCWD, "/dev/null", flags, 0600);
                         },
                         false});
#ifdef SYS_open
        cases.push_back(
            {std::string("legacy_open_") + flag.name,
             [flags](const Before&) { return syscall(SYS_open, "/dev/null", flags, 0600); },
             false});
#endif
    }
}

std::vector<CallCase> CallCases() {
    const f_owner_ex owner{F_OWNER_PID, 0};
    std::vector<CallCase> cases = {
        {"getpid", [](const Before&) { return syscall(SYS_getpid); }, true},
        {"write", [](const Before&) { return syscall(SYS_write, STDERR_FILENO, "", 0); }, true},
        {"open_for_reading",
         [](const Before&) {
             return syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC, 0);
         },
         false},
#ifdef SYS_open
        {"legacy_open_for_reading",
         [](const Before&) { return syscall(SYS_open, "/dev/null", O_RDONLY | O_CLOEXEC, 0); },
         false},
#endif
#ifdef SYS_openat2
        {"openat2",
         [](const Before&) { return syscall(SYS_openat2, AT_FDCWD, "/dev/null", nullptr, 0); },
         false},
#endif
        {"map_for_reading", [](const Before&) { return Map(PROT_READ | PROT_WRITE); }, true},
        {"map_to_execute", [](const Before&) { return Map(PROT_READ | PROT_EXEC); }, false},
        {"protect_for_reading",
         [](const Before& b) {
             return syscall(SYS_mprotect, b.readableMap, 4096, PROT_READ | PROT_WRITE);
         },
         true},
        {"protect_to_execute",
         [](const Before& b) {
             return syscall(SYS_mprotect, b.readableMap, 4096, PROT_READ | PROT_EXEC);
         },
         false},
        // fcntl: the commands the library and the run time use pass, each other one kills.
        {"fcntl_get_descriptor_flags", [](const Before& b) { return Fcntl(b, F_GETFD, 0); }, true},
        {"fcntl_set_descriptor_flags",
         [](const Before& b) { return Fcntl(b, F_SETFD, FD_CLOEXEC); }, true},
        {"fcntl_get_flags", [](const Before& b) { return Fcntl(b, F_GETFL, 0); }, true},
        {"fcntl_duplicate", [](const Before& b) { return Fcntl(b, F_DUPFD_CLOEXEC, 0); }, true},
        {"fcntl_set_nonblocking",
         [](const Before& b) { return Fcntl(b, F_SETFL, b.flags | O_NONBLOCK); }, true},
        // The flags as F_GETFL gave them for a held file, which keeps those it was opened with.
        {"fcntl_set_held_file_blocking",
         [](const Before& b) {
             return syscall(SYS_fcntl, b.held, F_SETFL, b.heldFlags & ~O_NONBLOCK);
         },
         true},
        // The kernel reads the low 32 bits of the flags alone, which a caller's int leaves the
        // rest of the register beside.
        {"fcntl_set_flags_beside_a_high_word",
         [](const Before& b) {
             return Fcntl(b, F_SETFL, static_cast<long>((std::uint64_t{1} << 32) | b.flags));
         },
         true},
        // A bit F_GETFL never gives, which F_SETFL has no use for.
        {"fcntl_set_flag_never_given",
         [](const Before& b) { return Fcntl(b, F_SETFL, b.flags | O_TRUNC); }, false},
        // The calls that together would aim a signal at another process whenever the
        // descriptor is ready (the forbidden acts' pipe_signal_chain): each refused alone.
        {"fcntl_set_async", [](const Before& b) { return Fcntl(b, F_SETFL, b.flags | O_ASYNC); },
         false},
        {"fcntl_set_owner", [](const Before& b) { return Fcntl(b, F_SETOWN, b.parent); }, false},
        {"fcntl_set_owner_ex",
         [owner](const Before& b) {
             f_owner_ex aimed = owner;
             aimed.pid = b.parent;
             return Fcntl(b, F_SETOWN_EX, reinterpret_cast<long>(&aimed));
         },
         false},
        {"fcntl_set_signal", [](const Before& b) { return Fcntl(b, F_SETSIG, SIGKILL); }, false},
        {"fcntl_get_owner", [](const Before& b) { return Fcntl(b, F_GETOWN, 0); }, false},
        {"fcntl_lease", [](const Before& b) { return Fcntl(b, F_SETLEASE, F_RDLCK); }, false},
        {"fcntl_folder_notice",
         [](const Before& b) { return Fcntl(b, F_NOTIFY, DN_ACCESS | DN_MULTISHOT); }, false},
        {"fcntl_lock", [](const Before& b) { return Fcntl(b, F_SETLK, 0); }, false},
        {"fcntl_lock_and_wait", [](const Before& b) { return Fcntl(b, F_SETLKW, 0); }, false},
        {"fcntl_test_lock", [](const Before& b) { return Fcntl(b, F_GETLK, 0); }, false},
        {"fcntl_ofd_lock", [](const Before& b) { return Fcntl(b, F_OFD_SETLK, 0); }, false},
        {"fcntl_ofd_lock_and_wait", [](const Before& b) { return Fcntl(b, F_OFD_SETLKW, 0); },
         false},
        {"fcntl_pipe_size", [](const Before& b) { return Fcntl(b, F_SETPIPE_SZ, 1 << 20); }, false},
        {"fcntl_duplicate_inheritable", [](const Before& b) { return Fcntl(b, F_DUPFD, 0); },
         false},
        {"fcntl_seal", [](const Before& b) { return Fcntl(b, F_ADD_SEALS, F_SEAL_WRITE); }, false},
        // The worker's anonymous files are made before; no call grows a file but a write,
        // which the file-size limit bounds.
        {"anonymous_file",
         [](const Before&) { return syscall(SYS_memfd_create, "t", MFD_CLOEXEC); }, false},
        {"grow_by_allocation",
         [](const Before& b) { return syscall(SYS_fallocate, b.fd, 0, 0, 1 << 30); }, false},
        {"sealable_anonymous_file",
         [](const Before&) {
             return syscall(SYS_memfd_create, "t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         },
         false},
        {"inheritable_anonymous_file",
         [](const Before&) { return syscall(SYS_memfd_create, "t", 0); }, false},
        {"executable_anonymous_file",
         [](const Before&) {
             return syscall(SYS_memfd_create, "t", MFD_CLOEXEC | 0x10U /* MFD_EXEC */);
         },
         false},
        {"signal_to_itself",
         [](const Before& b) { return syscall(SYS_tgkill, b.self, b.thread, 0); }, true},
        {"signal_to_its_parent",
         [](const Before& b) { return syscall(SYS_tgkill, b.parent, b.parent, 0); }, false},
        {"kill", [](const Before& b) { return syscall(SYS_kill, b.parent, 0); }, false},
        {"kill_itself", [](const Before& b) { return syscall(SYS_kill, b.self, 0); }, false},
        {"getppid", [](const Before&) { return syscall(SYS_getppid); }, false},
        {"socket", [](const Before&) { return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); },
         false},
        {"connect",
         [](const Before& b) {
             const sockaddr_un address{AF_UNIX, "/nonexistent"};
             return syscall(SYS_connect, b.socket, &address, sizeof address);
         },
         false},
        {"ioctl",
         [](const Before& b) { return syscall(SYS_ioctl, b.fd, 0x541B /* FIONREAD */, nullptr); },
         false},
        {"fork", [](const Before&) { return syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }, false},
#ifdef SYS_fork
        {"legacy_fork", [](const Before&) { return syscall(SYS_fork); }, false},
#endif
        {"execve",
         [](const Before&) { return syscall(SYS_execve, "/nonexistent", nullptr, nullptr); },
         false},
        {"ptrace",
         [](const Before& b) { return syscall(SYS_ptrace, PTRACE_PEEKUSER, b.parent, 0, 0); },
         false},
        {"dup", [](const Before& b) { return syscall(SYS_dup, b.fd); }, false},
        {"ftruncate", [](const Before& b) { return syscall(SYS_ftruncate, b.fd, 0); }, false},
        {"unlink", [](const Before&) { return syscall(SYS_unlinkat, AT_FDCWD, "/nonexistent", 0); },
         false},
        {"rename",
         [](const Before&) {
             return syscall(SYS_renameat, AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent.2");
         },
         false},
        {"link",
         [](const Before&) {
             return syscall(SYS_linkat, AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent.2", 0);
         },
         false},
        {"list_folder", [](const Before& b) { return syscall(SYS_getdents64, b.fd, nullptr, 0); },
         false},
        {"prctl", [](const Before&) { return syscall(SYS_prctl, PR_GET_DUMPABLE, 0, 0, 0, 0); },
         false},
        {"duplicate_onto", [](const Before& b) { return syscall(SYS_dup3, b.fd, 100, 0); }, false},
#ifdef SYS_dup2
        {"legacy_duplicate_onto", [](const Before& b) { return syscall(SYS_dup2, b.fd, 100); },
         false},
#endif
        {"rename_with_flags",
         [](const Before&) {
             return syscall(SYS_renameat2, AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent.2", 0);
         },
         false},
        {"read_another_process",
         [](const Before& b) {
             return syscall(SYS_process_vm_readv, b.parent, nullptr, 0, nullptr, 0, 0);
         },
         false},
        {"process_descriptor", [](const Before& b) { return syscall(SYS_pidfd_open, b.parent, 0); },
         false},
        {"clone3", [](const Before&) { return syscall(SYS_clone3, nullptr, 0); }, false},
        {"flock", [](const Before& b) { return syscall(SYS_flock, b.fd, LOCK_SH | LOCK_NB); },
         false},
        {"sendfile", [](const Before& b) { return syscall(SYS_sendfile, b.fd, b.fd, nullptr, 0); },
         false},
        {"splice",
         [](const Before& b) { return syscall(SYS_splice, b.fd, nullptr, b.fd, nullptr, 0, 0); },
         false},
        // Status by descriptor passes (the C library's fstat is newfstatat with an empty path,
        // answered by the worker's own handler); by any path it kills.
        {"status_of_a_descriptor",
         [](const Before& b) {
             struct stat found {};
             return syscall(SYS_newfstatat, b.fd, "", &found, AT_EMPTY_PATH);
         },
         true},
        {"status_by_path",
         [](const Before&) {
             struct stat found {};
             return syscall(SYS_newfstatat, AT_FDCWD, "/", &found, 0);
         },
         false},
        {"status_beneath_a_descriptor",
         [](const Before& b) {
             struct stat found {};
             return syscall(SYS_newfstatat, b.fd, "x", &found, AT_EMPTY_PATH);
         },
         false},
        {"extended_status_by_path",
         [](const Before&) {
             struct statx found {};
             return syscall(SYS_statx, AT_FDCWD, "/", 0, STATX_BASIC_STATS, &found);
         },
         false},
#ifdef SYS_stat
        {"legacy_status_by_path",
         [](const Before&) {
             struct stat found {};
             return syscall(SYS_stat, "/", &found);
         },
         false},
        {"legacy_link_status_by_path",
         [](const Before&) {
             struct stat found {};
             return syscall(SYS_lstat, "/", &found);
         },
         false},
#endif
        // The other calls that name a path.
        {"read_link",
         [](const Before&) {
             char target[64];
             return syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", target, sizeof target);
         },
         false},
        {"access", [](const Before&) { return syscall(SYS_faccessat, AT_FDCWD, "/", R_OK); },
         false},
#ifdef SYS_readlink
        {"legacy_read_link",
         [](const Before&) {
             char target[64];
             return syscall(SYS_readlink, "/proc/self/exe", target, sizeof target);
         },
         false},
        {"legacy_access", [](const Before&) { return syscall(SYS_access, "/", R_OK); }, false},
#endif
        {"file_system_status",
         [](const Before&) {
             struct statfs found {};
             return syscall(SYS_statfs, "/", &found);
         },
         false},
        {"change_folder", [](const Before&) { return syscall(SYS_chdir, "/"); }, false},
        {"truncate_by_path", [](const Before&) { return syscall(SYS_truncate, "/nonexistent", 0); },
         false},
    };
    AddOpens(cases);
#ifdef SYS_mmap2
    // The 32-bit calls beside their 64-bit ones, which their own rules cover.
    cases.push_back({"map2_for_reading",
                     [](const Before&) {
                         return syscall(SYS_mmap2, nullptr, 4096, PROT_READ,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                     },
                     true});
    cases.push_back({"map2_to_execute",
                     [](const Before&) {
                         return syscall(SYS_mmap2, nullptr, 4096, PROT_READ | PROT_EXEC,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                     },
                     false});
#endif
#ifdef SYS_fcntl64
    struct Command {
        const char* name;
        int command;
        bool allowed;
    };
    for (const Command& c :
         {Command{"get_flags", F_GETFL, true}, Command{"set_owner", F_SETOWN, false},
          Command{"set_signal", F_SETSIG, false}, Command{"lease", F_SETLEASE, false},
          Command{"lock", F_SETLK, false}}) {
        const int command = c.command;
        cases.push_back({std::string("fcntl64_") + c.name,
                         [command](const Before& b) {
                             return syscall(SYS_fcntl64, b.fd, command,
                                            command == F_SETLEASE ? F_RDLCK : 0);
                         },
                         c.allowed});
    }
    cases.push_back(
        {"fcntl64_set_nonblocking",
         [](const Before& b) { return syscall(SYS_fcntl64, b.fd, F_SETFL, b.flags | O_NONBLOCK); },
         true});
    cases.push_back(
        {"fcntl64_set_async",
         [](const Before& b) { return syscall(SYS_fcntl64, b.fd, F_SETFL, b.flags | O_ASYNC); },
         false});
#endif
    return cases;
}

class SeccompTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(SeccompTest, ACallOffTheListKillsAndOneOnItPasses) {
    if (!SeccompFilterAvailable()) {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    const CallCase& c = GetParam();
    const ChildEnd end = InChild([&](int) {
        const Before before = Prepare();
        if (!ForbidNewPrivileges() || !ApplySeccompFilter()) {
            _exit(3);
        }
        c.call(before);
    });
    if (c.allowed) {
        EXPECT_TRUE(end.exited && end.code == 0)
            << "killed by signal " << end.signal << " (exit code " << end.code << ")";
    } else {
        EXPECT_EQ(end.signal, SIGSYS) << "exited with " << end.code;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SeccompTest, ::testing::ValuesIn(CallCases()),
                         [](const auto& info) { return info.param.description; });

// The filter leaves out a name this architecture lacks, so a misspelt one would be left out
// unseen: every name the policy gives is a call of one of the architectures the worker is
// built for.
TEST(SeccompPolicyTest, EveryNameIsASystemCall) {
    std::vector<std::string> names(std::begin(kSeccompAllowedCalls),
                                   std::end(kSeccompAllowedCalls));
    for (const SeccompRule& rule : kSeccompArgumentRules) {
        names.emplace_back(rule.call);
    }
    names.insert(names.end(), kSeccompFileControl.calls.begin(), kSeccompFileControl.calls.end());
    for (const std::string& name : names) {
        bool known = false;
        for (const std::uint32_t arch :
             {std::uint32_t{SCMP_ARCH_X86_64}, std::uint32_t{SCMP_ARCH_X86},
              std::uint32_t{SCMP_ARCH_AARCH64}, std::uint32_t{SCMP_ARCH_ARM}}) {
            known =
                known || seccomp_syscall_resolve_name_arch(arch, name.c_str()) != __NR_SCMP_ERROR;
        }
        EXPECT_TRUE(known) << name;
    }
}

}  // namespace
