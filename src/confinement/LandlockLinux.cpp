#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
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

}  // namespace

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
