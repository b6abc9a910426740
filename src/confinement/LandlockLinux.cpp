#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "ConfineLinux.h"
#include "Policy.h"

namespace {

// Landlock's structures from the kernel's interface (the system's header may be older than the
// running kernel).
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

// A rule on the file a descriptor holds; a folder gets none (it would open everything beneath).
bool AddRule(int ruleset, int file, std::uint64_t allowed) {
    struct stat kind {};
    if (fstat(file, &kind) != 0 || !S_ISREG(kind.st_mode)) {
        return false;
    }
    const PathBeneathAttr rule{allowed, file};
    return syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
}

}  // namespace

bool ApplyLandlock(const std::vector<int>& files, int abi) {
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
    for (const int file : files) {
        AddRule(ruleset.Get(), file, kLandlockFileRights);
    }
    return syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) == 0;
}
