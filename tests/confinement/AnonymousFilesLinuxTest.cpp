// The worker's anonymous files: a fixed number, each handed out once, empty and writable; once
// the worker is confined nothing grows one past the file-size limit, and the verifier, whose
// temporary files they are, has all it needs and fails cleanly with fewer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConfineLinux.h"
#include "DbFixtures.h"
#include "DbLoader.h"
#include "InChild.h"
#include "Policy.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;

std::string Error(int error) {
    return std::strerror(error);
}

TEST(AnonymousFilesTest, EachIsHandedOutOnceEmptyAndWritableThenNoMore) {
    AnonymousFiles files(3);
    EXPECT_EQ(files.Left(), 3u);
    std::vector<int> taken;
    for (const char* name : {"/var/tmp/BDB1", "/var/tmp/BDB2", "/var/tmp/BDB3"}) {
        const int fd = files.Take(name);
        ASSERT_GE(fd, 0) << name;
        struct stat facts {};
        ASSERT_EQ(fstat(fd, &facts), 0);
        EXPECT_TRUE(S_ISREG(facts.st_mode));
        EXPECT_EQ(facts.st_size, 0);
        EXPECT_EQ(pwrite(fd, "page", 4, 4096), 4);
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        for (const int other : taken) {
            struct stat before {};
            fstat(other, &before);
            EXPECT_NE(before.st_ino, facts.st_ino) << "a file handed out twice";
        }
        taken.push_back(fd);
    }
    EXPECT_EQ(files.Left(), 0u);
    errno = 0;
    EXPECT_EQ(files.Take("/var/tmp/BDB4"), -1);
    EXPECT_EQ(errno, EMFILE);
    // The library's removals: of a name handed out, once.
    EXPECT_TRUE(files.Forget("/var/tmp/BDB2"));
    EXPECT_FALSE(files.Forget("/var/tmp/BDB2"));
    EXPECT_FALSE(files.Forget("/var/tmp/BDB4"));
    EXPECT_FALSE(files.Forget("/home/user/orders.db"));
    EXPECT_TRUE(files.Forget("/var/tmp/BDB1"));
    for (const int fd : taken) {
        close(fd);
    }
}

// A worker that ignores the file-size signal and writes each file it has every way it may, then
// maps a page of it past its end: each holds the limit, 128 MiB, and no more. (The calls that
// would set a file's size, ftruncate and fallocate, kill it: SeccompTest.)
TEST(AnonymousFilesTest, OnceConfinedEachHoldsTheFileSizeLimitAndNoMore) {
    if (!SeccompFilterAvailable()) {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    const ChildEnd end = InChild([](int said) {
        AnonymousFiles files(kWorkerLimits.anonymousFiles);
        ApplyWorkerLimits(4096, 4 * kGiB, 0);
        if (!ForbidNewPrivileges() || !ApplySeccompFilter()) {
            _exit(3);
        }
        signal(SIGXFSZ, SIG_IGN);
        const std::string block(kMiB, 'x');
        std::string answer;
        for (int fd; (fd = files.Take("t")) >= 0;) {
            std::uint64_t size = 0;
            while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
                size += block.size();
            }
            const int written = errno;
            const int pwritten =
                pwrite(fd, "x", 1, static_cast<off_t>(kWorkerLimits.writtenFileBytes)) < 0 ? errno
                                                                                           : 0;
            iovec piece{const_cast<char*>("x"), 1};
            const int vectored = writev(fd, &piece, 1) < 0 ? errno : 0;
            // A shared map of a page past the end, and a shared map grown past it: neither
            // makes the file longer.
            void* past = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              static_cast<off_t>(size));
            void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            void* grown =
                page == MAP_FAILED ? MAP_FAILED : mremap(page, 4096, 64 * kMiB, MREMAP_MAYMOVE);
            struct stat facts {};
            fstat(fd, &facts);
            close(fd);
            answer += std::to_string(size >> 20) + " MiB, " + Error(written) + ", " +
                      Error(pwritten) + ", " + Error(vectored) + ", " +
                      (past == MAP_FAILED ? "no map" : "mapped") + ", " +
                      (grown == MAP_FAILED ? "not grown" : "grown") + ", " +
                      std::to_string(facts.st_size >> 20) + " MiB; ";
        }
        Say(said, answer + Error(errno));
    });
    ASSERT_TRUE(end.exited && end.code == 0) << "signal " << end.signal << ", exit " << end.code;
    const std::string each = "128 MiB, " + Error(EFBIG) + ", " + Error(EFBIG) + ", " +
                             Error(EFBIG) + ", mapped, grown, 128 MiB; ";
    EXPECT_EQ(end.said, each + each + each + Error(EMFILE));
}

// The library's opens and removals answered as the worker answers them: a file it makes is one
// of the anonymous files.
AnonymousFiles* verifierFiles = nullptr;
std::string verifierSaid;

int OpenForTheVerifier(const char* path, int flags, ...) {
    if ((flags & O_CREAT) != 0) {
        return verifierFiles->Take(path);
    }
    return open(path, flags & ~(O_ACCMODE | O_TRUNC | O_APPEND));
}

int RemoveForTheVerifier(const char* path) {
    if (!verifierFiles->Forget(path)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// The verifier's result on the file with that many anonymous files, how many it took and its
// last message, in a child.
std::string VerifyWith(const fs::path& file, std::size_t count) {
    const ChildEnd end = InChild([&](int said) {
        using SetOpen = int (*)(int (*)(const char*, int, ...));
        using SetUnlink = int (*)(int (*)(const char*));
        AnonymousFiles files(count);
        verifierFiles = &files;
        reinterpret_cast<SetOpen>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_open"))(
            OpenForTheVerifier);
        reinterpret_cast<SetUnlink>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_unlink"))(
            RemoveForTheVerifier);
        DB* db = nullptr;
        if (db_h::db_create(&db, nullptr, 0) != 0) {
            _exit(3);
        }
        db->set_errcall(
            db, [](const DB_ENV*, const char*, const char* message) { verifierSaid = message; });
        const int result = db->verify(db, file.c_str(), nullptr, nullptr, 0);
        Say(said, std::to_string(result) + ", " + std::to_string(count - files.Left()) +
                      " taken, " + verifierSaid);
    });
    EXPECT_TRUE(end.exited && end.code == 0) << "signal " << end.signal << ", exit " << end.code;
    return end.said;
}

// The verifier makes three files for every file it is given a cache's worth of pages in (measured
// with strace: of every kind, up to 200 MiB, one named database or thousands, sound or damaged).
// A file refused past those is met with the library's own message: the verifier goes on with
// its pages in the cache, and fails (EIO, after many seconds, past the window's wait) where
// they do not fit.
TEST(AnonymousFilesTest, TheVerifierHasAllItNeedsAndMeetsARefusalWithItsOwnMessage) {
    db_h::LoadDbLibrary();
    const fixtures::TempDir dir;
    const fs::path file = dir / "small-pages.db";
    fixtures::MakeBtree(file, {.keys = 20000, .pageSize = 512});
    EXPECT_EQ(VerifyWith(file, kWorkerLimits.anonymousFiles), "0, 3 taken, ");
    const std::string refused = VerifyWith(file, 2);
    EXPECT_EQ(refused.rfind("0, 2 taken, BDB3018 unknown: unwritable page ", 0), 0u) << refused;
    const std::string error = " remaining in the cache after error " + std::to_string(EMFILE);
    ASSERT_GE(refused.size(), error.size());
    EXPECT_EQ(refused.substr(refused.size() - error.size()), error) << refused;
}

}  // namespace
