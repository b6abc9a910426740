// The filter built from the policy, loaded in a child: a call on the list, or with arguments
// its rules allow, passes; any other call kills the child in the act.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

#include "ConfineLinux.h"
#include "InChild.h"
#include "Policy.h"

namespace {

// Makes each raw system call of a table in a child that first forbids new privileges and loads the
// filter, then judges the call by how the child ended: a clean exit if it is allowed, death by
// SIGSYS if not. Small helpers build the calls and fix every argument but those a row varies. A
// separate test loads no filter and looks up the policy's names in libseccomp's tables.
struct CallCase {
    std::string description;
    std::function<long()> call;  // a raw system call: the C library might make another
    bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its description
// and not as raw bytes.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.description;
}

// The mode counts only when the flags hold O_CREAT; for the other rows the kernel ignores it.
long Open(int flags) {
    return syscall(SYS_openat, AT_FDCWD, "/dev/null", flags, 0600);
}

// A private anonymous page needs no descriptor, which leaves the protection as the one thing that
// differs between rows.
long Map(int protection) {
    return syscall(SYS_mmap, nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

long Fcntl(int command, long argument) {
    return syscall(SYS_fcntl, STDIN_FILENO, command, argument);
}

// Runs in the test program itself when the suite is instantiated; the lambdas are only stored
// here, and their calls are made later in the child.
std::vector<CallCase> CallCases() {
    return {
        {"getpid", [] { return syscall(SYS_getpid); }, true},
        {"write", [] { return syscall(SYS_write, STDERR_FILENO, "", 0); }, true},
        {"open_for_reading", [] { return Open(O_RDONLY | O_CLOEXEC); }, false},
        {"open_for_writing", [] { return Open(O_WRONLY); }, false},
        {"open_for_reading_and_writing", [] { return Open(O_RDWR); }, false},
        {"open_to_truncate", [] { return Open(O_RDONLY | O_TRUNC); }, false},
        {"open_to_append", [] { return Open(O_RDONLY | O_APPEND); }, false},
        {"open_to_make", [] { return Open(O_RDONLY | O_CREAT); }, false},
#ifdef SYS_openat2
        {"openat2", [] { return syscall(SYS_openat2, AT_FDCWD, "/dev/null", nullptr, 0); }, false},
#endif
        {"map_for_reading", [] { return Map(PROT_READ | PROT_WRITE); }, true},
        {"map_to_execute", [] { return Map(PROT_READ | PROT_EXEC); }, false},
        {"protect_to_execute",
         [] {
             const long at = Map(PROT_READ);
             return syscall(SYS_mprotect, at, 4096, PROT_READ | PROT_EXEC);
         },
         false},
        {"fcntl_get_flags", [] { return Fcntl(F_GETFL, 0); }, true},
        {"fcntl_duplicate", [] { return Fcntl(F_DUPFD_CLOEXEC, 0); }, true},
        {"fcntl_set_nonblocking", [] { return Fcntl(F_SETFL, O_NONBLOCK); }, true},
        {"fcntl_set_async", [] { return Fcntl(F_SETFL, O_ASYNC); }, false},
        {"fcntl_set_owner", [] { return Fcntl(F_SETOWN, getppid()); }, false},
        {"fcntl_lock", [] { return Fcntl(F_SETLK, 0); }, false},
        {"fcntl_seal", [] { return Fcntl(F_ADD_SEALS, F_SEAL_WRITE); }, false},
        // The worker's anonymous files are made before; no call grows a file but a write,
        // which the file-size limit bounds.
        {"anonymous_file", [] { return syscall(SYS_memfd_create, "t", MFD_CLOEXEC); }, false},
        {"grow_by_truncation", [] { return syscall(SYS_ftruncate, STDIN_FILENO, 1 << 30); }, false},
        {"grow_by_allocation", [] { return syscall(SYS_fallocate, STDIN_FILENO, 0, 0, 1 << 30); },
         false},
        {"sealable_anonymous_file",
         [] { return syscall(SYS_memfd_create, "t", MFD_CLOEXEC | MFD_ALLOW_SEALING); }, false},
        {"signal_to_itself",
         [] { return syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), 0); }, true},
        {"signal_to_its_parent", [] { return syscall(SYS_tgkill, getppid(), getppid(), 0); },
         false},
        {"kill", [] { return syscall(SYS_kill, getppid(), 0); }, false},
        {"getppid", [] { return syscall(SYS_getppid); }, false},
        {"socket", [] { return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); }, false},
        {"ioctl", [] { return syscall(SYS_ioctl, STDIN_FILENO, 0x541B /* FIONREAD */, nullptr); },
         false},
        {"fork", [] { return syscall(SYS_fork); }, false},
        {"unlink", [] { return syscall(SYS_unlinkat, AT_FDCWD, "/nonexistent", 0); }, false},
    };
}

class SeccompTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(SeccompTest, ACallOffTheListKillsAndOneOnItPasses) {
    // Checked before any child is made, so a kernel without filters skips the row instead of
    // failing it.
    if (!SeccompFilterAvailable()) {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    const CallCase& c = GetParam();
    const ChildEnd end = InChild([&](int) {
        // The order matters: an unprivileged process may load a filter only once it can gain no
        // new privileges. Code 3 fails either kind of row, since an allowed call needs code 0 and
        // a refused one needs a signal.
        if (!ForbidNewPrivileges() || !ApplySeccompFilter()) {
            _exit(3);
        }
        // The result is dropped because a call the filter lets through may still return an error;
        // only the child's end counts.
        c.call();
    });
    if (c.allowed) {
        EXPECT_TRUE(end.exited && end.code == 0)
            << "killed by signal " << end.signal << " (exit code " << end.code << ")";
    } else {
        // Only SIGSYS, the signal of a filter's kill, will do: a child that crashed with SIGSEGV
        // fails the row too.
        EXPECT_EQ(end.signal, SIGSYS) << "exited with " << end.code;
    }
}

// The description becomes part of the test's name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, SeccompTest, ::testing::ValuesIn(CallCases()),
                         [](const auto& info) { return info.param.description; });

// The filter leaves out a name this architecture lacks, so a misspelt one would be left out
// unseen: every name the policy gives is a call of one of the architectures the worker is
// built for.
TEST(SeccompPolicyTest, EveryNameIsASystemCall) {
    std::vector<std::string> names(std::begin(kSeccompAllowedCalls),
                                   std::end(kSeccompAllowedCalls));
    // Calls allowed only with certain arguments stand in a table of their own, so their names are
    // added here.
    for (const SeccompRule& rule : kSeccompArgumentRules) {
        names.emplace_back(rule.call);
    }
    for (const std::string& name : names) {
        bool known = false;
        for (const std::uint32_t arch :
             {std::uint32_t{SCMP_ARCH_X86_64}, std::uint32_t{SCMP_ARCH_X86},
              std::uint32_t{SCMP_ARCH_AARCH64}, std::uint32_t{SCMP_ARCH_ARM}}) {
            // One architecture that resolves the name is enough, and a hit is kept through the
            // later rounds: mmap2 counts although x86-64 has no such call.
            known =
                known || seccomp_syscall_resolve_name_arch(arch, name.c_str()) != __NR_SCMP_ERROR;
        }
        EXPECT_TRUE(known) << name;
    }
}

}  // namespace
