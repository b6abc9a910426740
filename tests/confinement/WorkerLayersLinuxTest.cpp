// Every layer applied in the policy's order, in a child: the layers this kernel lacks named (at
// a pretended older one too), each layer held as the system reports it, and the filter loaded
// last, killing a path call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

// Global because FindHeld gets nothing but a path. The child fills its own copy after the fork;
// the parent's stays as it was.
HeldFile held;

const HeldFile* FindHeld(std::string_view path) {
    return path == held.path ? &held : nullptr;
}

bool ListNothing(const char*, std::vector<std::string>&) {
    return false;
}

void* Symbol(const char* name) {
    return DbLoader::Symbol(db_h::DbLibHandle, name);
}

// No layers give an empty string, two give "a; b". Both sides of the test's comparison go through
// it, so the order of the layers counts.
std::string Joined(const std::vector<std::string>& layers) {
    std::string joined;
    for (const std::string& layer : layers) {
        joined += (joined.empty() ? "" : "; ") + layer;
    }
    return joined;
}

// The description also becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
struct KernelCase {
    std::string description;
    const char* pretendedAbi;  // QUILLMERE_LANDLOCK_ABI, null for the kernel's own
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of KernelCase.
void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.description;
}

// A line of the child's /proc file that starts with that name, as the window's side reads it.
std::string ProcLine(pid_t child, const char* file, const std::string& name) {
    // Returns what follows the name with each run of blanks made one space, so the columns of
    // limits read as "15 15 files"; "none" when no line matches or the file does not open.
    std::ifstream in("/proc/" + std::to_string(child) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) {
            std::string words;
            std::istringstream split(line.substr(name.size()));
            for (std::string word; split >> word;) {
                words += (words.empty() ? "" : " ") + word;
            }
            return words;
        }
    }
    return "none";
}

class WorkerLayersTest : public ::testing::TestWithParam<KernelCase> {};

// The child confines itself, says which layers it lacks and waits while the test reads its
// status as the system holds it; then it makes a path call.
TEST_P(WorkerLayersTest, EveryLayerHoldsOnceAppliedAndThenAPathCallKills) {
    if (!SeccompFilterAvailable()) {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    db_h::LoadDbLibrary();
    const fixtures::TempDir dir;
    const fs::path file = dir / "held.db";
    fixtures::MakeBtree(file, {.keys = 20});
    const char* pretended = GetParam().pretendedAbi;
    int said[2], go[2];
    ASSERT_EQ(pipe(said), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child must not keep a writing end of go: with one open here, the read below would
        // never see the end of the pipe.
        close(said[0]);
        close(go[1]);
        // Set in the child alone, and before LandlockAbi() is asked, so the parent still gets the
        // kernel's own answer.
        if (pretended != nullptr) {
            setenv("QUILLMERE_LANDLOCK_ABI", pretended, 1);
        }
        const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
        held = {file.string()};
        // Opened and measured before the layers are applied: after them an open by name kills the
        // process.
        held.fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        fstat(held.fd, &held.facts);
        WorkerConfinement confinement;
        confinement.symbol = Symbol;
        confinement.held = {FindHeld, ListNothing};
        confinement.regularFiles = {held.fd};
        confinement.fileSize = static_cast<std::uint64_t>(held.facts.st_size);
        confinement.mapSize = std::uint64_t{1} << 32;
        confinement.timeLimitSeconds = 30;
        const std::string missing = Joined(ApplyWorkerLayers(confinement));
        Say(said[1], "ABI " + std::to_string(abi) + ", without: " + missing + "\n");
        // Closing this end ends the parent's reading, which tells it that the layers are in place.
        close(said[1]);
        char byte = 0;
        while (read(go[0], &byte, 1) > 0) {
        }
        // Nothing by name once confined.
        open("/", O_RDONLY | O_CLOEXEC);
        // Reached only if the open did not kill; the exit then fails the check for SIGSYS.
        _exit(6);
    }
    ASSERT_GT(child, 0);
    // Otherwise the parent's own writing end would keep its reading loop from ending.
    close(said[1]);
    close(go[0]);
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(said[0]);
    // Read before go[1] is closed: once the child is reaped, its /proc entries are gone.
    const std::string status = ProcLine(child, "status", "NoNewPrivs:") + ", " +
                               ProcLine(child, "status", "Seccomp:") + ", " +
                               ProcLine(child, "status", "CapEff:") + ", " +
                               ProcLine(child, "limits", "Max open files") + ", " +
                               ProcLine(child, "limits", "Max file size") + ", " +
                               ProcLine(child, "limits", "Max cpu time");
    close(go[1]);
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    EXPECT_TRUE(WIFSIGNALED(wait) && WTERMSIG(wait) == SIGSYS) << "status " << wait;
    const int kernelAbi = std::min(LandlockAbi(), kLandlockNewestAbi);
    // A pretended version cannot exceed the kernel's: "3" stays 3 where the kernel has 4, but
    // gives 1 where it has 1.
    const int abi = pretended != nullptr ? std::min(std::atoi(pretended), kernelAbi) : kernelAbi;
    EXPECT_EQ(line, "ABI " + std::to_string(abi) +
                        ", without: " + Joined(MissingLandlockLayers(abi)) + "\n");
    // NoNewPrivs is set, Seccomp 2 is filter mode and no capability is effective. The limits are
    // soft, then hard: the 30 seconds asked for show as 31 and 32.
    EXPECT_EQ(status,
              "1, 2, 0000000000000000, 15 15 files, 134217728 134217728 bytes, 31 32 seconds");
}

INSTANTIATE_TEST_SUITE_P(Kernels, WorkerLayersTest,
                         ::testing::Values(KernelCase{"this_kernel", nullptr},
                                           KernelCase{"without_landlock", "0"},
                                           KernelCase{"landlock_abi_3", "3"}),
                         [](const auto& info) { return info.param.description; });

}  // namespace
