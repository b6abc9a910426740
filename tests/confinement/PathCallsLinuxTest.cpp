// Once the filter is loaded no call names a path: the C library's fstat, which it makes as a
// path call with an empty path (newfstatat(fd, "", buf, AT_EMPTY_PATH)), is answered as fstat
// of the descriptor; every call that names a path, relative to a descriptor or not, kills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "ConfineLinux.h"
#include "DbFixtures.h"
#include "InChild.h"
#include "Policy.h"

namespace {

// Each row of a table makes one call in a child of its own, after the seccomp filter is loaded,
// and names the text expected back or, with no text, death by SIGSYS. The child opens its file and
// folder before the filter, because opening them afterwards would itself kill it. The rows set
// stat calls on a bare descriptor against calls that name a path. A last test checks that the
// names of the trapped stat calls are ones libseccomp knows.
struct PathCallCase {
    std::string description;
    // Made once the filter is loaded, with a descriptor of a file of 5 bytes and one of its
    // folder; what it says when the call returns.
    std::function<std::string(int file, int folder)> call;
    std::string said;  // empty: killed in the act (SIGSYS)
};

void PrintTo(const PathCallCase& c, std::ostream* os) {
    *os << c.description;
}

// The facts come by reference, so the size is read after the call has filled them, in whichever
// order the two arguments are evaluated. On failure errno is read at once, before another call can
// change it.
std::string SizeOrError(long result, const struct stat& facts) {
    return result == 0 ? "size " + std::to_string(facts.st_size) : std::strerror(errno);
}

std::vector<PathCallCase> PathCallCases() {
    return {
        {"fstat_of_the_C_library",
         [](int file, int) {
             struct stat facts {};
             return SizeOrError(fstat(file, &facts), facts);
         },
         "size 5"},
        {"fstatat_with_an_empty_path",
         [](int file, int) {
             struct stat facts {};
             return SizeOrError(fstatat(file, "", &facts, AT_EMPTY_PATH), facts);
         },
         "size 5"},
        {"fstat_of_no_descriptor",
         [](int, int) {
             struct stat facts {};
             // No descriptor 1000 is open, so the answer must reach the caller as an ordinary
             // error in errno, just as an unfiltered fstat would give it.
             return SizeOrError(fstat(1000, &facts), facts);
         },
         std::strerror(EBADF)},
        {"statx_with_an_empty_path",
         [](int file, int) {
             struct statx facts {};
             // Made as a raw system call, so the C library cannot put another call in its place.
             // ENOSYS is what a kernel without statx answers, and a C library that meets it can
             // fall back to the older stat call.
             return syscall(SYS_statx, file, "", AT_EMPTY_PATH, STATX_SIZE, &facts) == 0
                        ? std::string("done")
                        : std::strerror(errno);
         },
         std::strerror(ENOSYS)},
        {"stat_of_a_path",
         [](int, int) {
             struct stat facts {};
             return SizeOrError(stat("/etc/passwd", &facts), facts);
         },
         ""},
        {"lstat_of_a_path",
         [](int, int) {
             struct stat facts {};
             return SizeOrError(lstat("/proc/1", &facts), facts);
         },
         ""},
        {"fstatat_of_an_absolute_path_with_AT_EMPTY_PATH",
         [](int file, int) {
             struct stat facts {};
             // The flag alone must not let the call through: AT_EMPTY_PATH is set, yet the path is
             // not empty. A seccomp filter sees only the pointer to the path, so telling this row
             // from the empty one takes a look at the string itself.
             return SizeOrError(fstatat(file, "/etc/passwd", &facts, AT_EMPTY_PATH), facts);
         },
         ""},
        {"fstatat_beneath_a_folder",
         [](int, int folder) {
             struct stat facts {};
             // Holding the folder's descriptor gives no right to what lies beneath it.
             return SizeOrError(fstatat(folder, "file", &facts, AT_EMPTY_PATH), facts);
         },
         ""},
        {"statx_of_a_path",
         [](int, int) {
             struct statx facts {};
             // The same call as in the statx row above, but with a path it kills instead of
             // answering ENOSYS.
             return syscall(SYS_statx, AT_FDCWD, "/etc/passwd", 0, STATX_SIZE, &facts) == 0
                        ? std::string("done")
                        : std::strerror(errno);
         },
         ""},
        {"open_for_reading", [](int, int) { return std::to_string(open("/etc/passwd", O_RDONLY)); },
         ""},
        {"openat_beneath_a_folder",
         [](int, int folder) { return std::to_string(openat(folder, "file", O_RDONLY)); }, ""},
        {"access", [](int, int) { return std::to_string(access("/etc/passwd", R_OK)); }, ""},
        {"faccessat",
         [](int, int folder) { return std::to_string(faccessat(folder, "file", R_OK, 0)); }, ""},
        {"readlink",
         [](int, int) {
             char target[64];
             return std::to_string(readlink("/proc/self/exe", target, sizeof target));
         },
         ""},
    };
}

class PathCallTest : public ::testing::TestWithParam<PathCallCase> {
  protected:
    fixtures::TempDir dir_;
};

TEST_P(PathCallTest, AnsweredOnTheDescriptorOrKilled) {
    if (!SeccompFilterAvailable()) {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    const PathCallCase& c = GetParam();
    // The five bytes are the "size 5" that the answered rows expect.
    fixtures::WriteBytes(dir_ / "file", "bytes");
    const ChildEnd end = InChild([&](int said) {
        const int file = open((dir_ / "file").c_str(), O_RDONLY | O_CLOEXEC);
        const int folder = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The order matters: the kernel refuses a filter from an unprivileged process that has not
        // first given up new privileges, and && stops at the first step that fails.
        if (file < 0 || folder < 0 || !ForbidNewPrivileges() || !ApplySeccompFilter()) {
            // A failed setup ends with code 3 and no signal, so it passes neither for a kill nor
            // for an answer.
            _exit(3);
        }
        // The call is made before Say runs, so a child killed in it says nothing.
        Say(said, c.call(file, folder));
    });
    if (c.said.empty()) {
        EXPECT_EQ(end.signal, SIGSYS) << "exited with " << end.code << ", said " << end.said;
    } else {
        EXPECT_TRUE(end.exited && end.code == 0)
            << "killed by signal " << end.signal << " (exit code " << end.code << ")";
        EXPECT_EQ(end.said, c.said);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, PathCallTest, ::testing::ValuesIn(PathCallCases()),
                         [](const auto& info) { return info.param.description; });

// A misspelt name would be left out of the trap unseen, and its call then killed.
TEST(PathCallPolicyTest, EveryTrappedNameIsASystemCall) {
    for (const char* name : kSeccompDescriptorStatCalls) {
        bool known = false;
        for (const std::uint32_t arch :
             {std::uint32_t{SCMP_ARCH_X86_64}, std::uint32_t{SCMP_ARCH_X86},
              std::uint32_t{SCMP_ARCH_AARCH64}}) {
            // One architecture that knows the name is enough, as the stat calls are named
            // differently from one to another. libseccomp gives a negative pseudo number, not
            // __NR_SCMP_ERROR, for a call it knows but that architecture lacks.
            known = known || seccomp_syscall_resolve_name_arch(arch, name) != __NR_SCMP_ERROR;
        }
        EXPECT_TRUE(known) << name;
    }
}

}  // namespace
