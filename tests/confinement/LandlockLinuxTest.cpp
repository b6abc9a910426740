// The ruleset built from the policy for each Landlock ABI up to the kernel's, applied in a
// child: the report's file and its queue's extent files are readable, nothing else; each
// step's rights refuse what they cover from that step on and not before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "ConfineLinux.h"
#include "DbFixtures.h"
#include "InChild.h"
#include "Policy.h"

namespace {

namespace fs = std::filesystem;

// What an act may reach, made by the test before the child applies the rules.
struct Targets {
    // The child opens file and ownExtent and passes them to the rules; beside and otherExtent lie
    // in the same folder and are not passed, so a refusal there shows that the rules name files
    // and not the folder.
    fs::path file, ownExtent, beside, otherExtent, folder;
    // In host byte order, as read back from the listening socket.
    int port = 0;
    // Without the leading zero byte, which is put in where an address is built from it.
    std::string abstractName;
};

// Must stay above each ABI the suite runs: the test expects a refusal once abi >= refusedFrom.
constexpr int kNever = 1000;  // an act that no step refuses

struct AccessCase {
    std::string description;
    std::function<bool(const Targets&)> act;  // false, with errno, when refused
    int refusedFrom;                          // the first ABI whose rights refuse it
    int error;                                // the error it is refused with
};

// Found by GoogleTest through the argument's namespace, so a failure shows the row's name and not
// its bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.description;
}

// The mode 0600 counts only with O_CREAT. A failed open returns with no call after it, which
// leaves its errno for the test to report.
bool Opens(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool Connects(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool done = fd >= 0 && connect(fd, address, size) == 0;
    // Kept across close, which may set errno itself; the caller reads the reason connect was
    // refused.
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    errno = error;
    return done;
}

// Each act runs in the forked child after the rules are applied. Those not yet refused really
// happen: under ABI 1 and 2 truncate_beside empties the file. Signal 0 in signal_outside only asks
// for permission, so the test process gets no signal.
std::vector<AccessCase> AccessCases() {
    return {
        {"read_the_file", [](const Targets& t) { return Opens(t.file, O_RDONLY); }, kNever, 0},
        {"read_its_extent", [](const Targets& t) { return Opens(t.ownExtent, O_RDONLY); }, kNever,
         0},
        {"read_beside", [](const Targets& t) { return Opens(t.beside, O_RDONLY); }, 1, EACCES},
        {"read_another_queues_extent",
         [](const Targets& t) { return Opens(t.otherExtent, O_RDONLY); }, 1, EACCES},
        {"write_the_file", [](const Targets& t) { return Opens(t.file, O_WRONLY); }, 1, EACCES},
        {"make_a_file",
         [](const Targets& t) { return Opens(t.folder / "made", O_WRONLY | O_CREAT); }, 1, EACCES},
        {"list_the_folder",
         [](const Targets& t) { return Opens(t.folder, O_RDONLY | O_DIRECTORY); }, 1, EACCES},
        {"remove_beside", [](const Targets& t) { return unlink(t.beside.c_str()) == 0; }, 1,
         EACCES},
        {"truncate_beside", [](const Targets& t) { return truncate(t.beside.c_str(), 0) == 0; }, 3,
         EACCES},
        {"tcp_connect",
         [](const Targets& t) {
             sockaddr_in address{};
             address.sin_family = AF_INET;
             address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             address.sin_port = htons(static_cast<std::uint16_t>(t.port));
             return Connects(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         },
         4, EACCES},
        {"abstract_socket",
         [](const Targets& t) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The zero byte left at sun_path[0] makes the name abstract. The size passed counts
             // that byte and the name but no terminator, as each byte counted belongs to the name;
             // both ends must build it alike.
             std::memcpy(address.sun_path + 1, t.abstractName.data(), t.abstractName.size());
             return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                    t.abstractName.size()));
         },
         6, EPERM},
        {"signal_outside", [](const Targets&) { return kill(getppid(), 0) == 0; }, 6, EPERM},
    };
}

// Nothing accepts: the backlog lets a connect finish by itself. The caller owns the descriptor.
int Listening(int family, const sockaddr* address, socklen_t size) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(fd, address, size), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0) << std::strerror(errno);
    return fd;
}

class LandlockTest : public ::testing::TestWithParam<std::tuple<AccessCase, int>> {
  protected:
    // Runs anew for each case and ABI, so a file one act emptied is whole again for the next.
    void SetUp() override {
        targets_.folder = dir_.Path();
        targets_.file = dir_ / "queue.db";
        targets_.ownExtent = dir_ / "__dbq.queue.db.0";
        targets_.beside = dir_ / "beside.db";
        targets_.otherExtent = dir_ / "__dbq.beside.db.0";
        for (const fs::path& file :
             {targets_.file, targets_.ownExtent, targets_.beside, targets_.otherExtent}) {
            fixtures::WriteBytes(file, "the user's");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one; getsockname then reads
        // which.
        tcp_ = Listening(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &size);
        targets_.port = ntohs(address.sin_port);
        // The process id keeps two runs at the same time from binding the same name.
        targets_.abstractName = "quillmere-landlock-test-" + std::to_string(getpid());
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        std::memcpy(local.sun_path + 1, targets_.abstractName.data(), targets_.abstractName.size());
        abstract_ = Listening(AF_UNIX, reinterpret_cast<const sockaddr*>(&local),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                     targets_.abstractName.size()));
    }
    // Closing the socket also frees the abstract name, which leaves no file to remove.
    void TearDown() override {
        close(tcp_);
        close(abstract_);
    }

    fixtures::TempDir dir_;
    Targets targets_;
    int tcp_ = -1, abstract_ = -1;
};

TEST_P(LandlockTest, EachStepRefusesWhatItCoversAndTheFileStaysReadable) {
    // Not a structured binding: clang 14 cannot capture one in the child's lambda.
    const AccessCase& c = std::get<0>(GetParam());
    const int abi = std::get<1>(GetParam());
    // Asking for rights the kernel lacks could show nothing about that step.
    if (LandlockAbi() < abi) {
        GTEST_SKIP() << "this kernel's Landlock is older than ABI " << abi;
    }
    const ChildEnd end = InChild([&](int said) {
        // The worker's files, opened before as the worker opens them.
        const std::vector<int> files = {open(targets_.file.c_str(), O_RDONLY | O_CLOEXEC),
                                        open(targets_.ownExtent.c_str(), O_RDONLY | O_CLOEXEC)};
        // The order matters: without privileges of its own, a process may restrict itself with
        // Landlock only once it has given up gaining new ones. Exit code 3 keeps a failed setup
        // apart from a refused act.
        if (!ForbidNewPrivileges() || !ApplyLandlock(files, abi)) {
            _exit(3);
        }
        // The error text is taken straight after the act, before another call can change errno.
        // The pipe was opened before the rules, which check files when they are opened, so the
        // answer still gets out.
        Say(said, c.act(targets_) ? "done" : std::strerror(errno));
    });
    ASSERT_TRUE(end.exited && end.code == 0) << "the rules were not applied";
    // For truncate_beside, refused from 3, ABI 2 expects "done" and ABI 3 the text of EACCES.
    EXPECT_EQ(end.said, abi >= c.refusedFrom ? std::strerror(c.error) : "done");
    // Looked at from the unrestricted parent: removing and creating are refused from ABI 1, so
    // neither may have left a trace, whatever the child said.
    EXPECT_TRUE(fs::exists(targets_.beside));
    EXPECT_FALSE(fs::exists(dir_ / "made"));
}

// Every act is paired with every ABI; Range leaves out its end, hence the + 1.
INSTANTIATE_TEST_SUITE_P(Steps, LandlockTest,
                         ::testing::Combine(::testing::ValuesIn(AccessCases()),
                                            ::testing::Range(1, kLandlockNewestAbi + 1)),
                         [](const auto& info) {
                             // Gives names such as tcp_connect_abi_4; GoogleTest needs them unique
                             // and made of letters, digits and underscores.
                             return std::get<0>(info.param).description + "_abi_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
