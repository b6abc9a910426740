#include "HeldFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Policy.h"
#include "Statistics.h"

namespace {

// The file first, then its extent files by number. The worker reads on one thread.
std::vector<HeldFile> held;
std::vector<std::uint32_t> extentNumbers;

// More extent files than the library could hold open under the worker's limit are never read
// in one report; this bounds what a folder of such names costs the worker's start.
constexpr std::size_t kMaxHeldExtents = 1000;

// The descriptor moved at or above the worker's limit of open files, so that what the worker
// holds leaves the library the whole limit; where the system refuses it stays where it is.
int AboveLimit(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(kWorkerLimits.openFiles));
    if (moved < 0) {
        return fd;
    }
    close(fd);
    return moved;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void HoldFile(const std::string& path) {
    HeldFile file;
    file.path = path;
    if (stat(path.c_str(), &file.facts) != 0) {
        file.statError = errno;
    }
    if (file.statError == 0 && S_ISFIFO(file.facts.st_mode)) {
        file.openError = EAGAIN;
        held.push_back(std::move(file));
        return;
    }
    // Not blocking: what was a file a moment ago may be a named pipe or a device now.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0) {
        file.openError = errno;
    } else if (fstat(fd, &opened) != 0 || S_ISFIFO(opened.st_mode)) {
        file.openError = EAGAIN;
        file.facts = opened;
        close(fd);
    } else {
        file.fd = AboveLimit(fd);
        file.facts = opened;
        file.statError = 0;
    }
    held.push_back(std::move(file));
}

// The extent files beside a regular file: listed and opened through the folder's descriptor,
// each checked before and after its open, so that no name beside the file leads elsewhere.
void HoldExtents(const std::string& path, dev_t device) {
    const std::string named = QueueExtentFolder(path);  // as the library names the folder
    const std::string folder = named.empty() ? "/" : named;
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) {
        return;
    }
    std::vector<std::pair<std::uint32_t, std::string>> found;
    while (const dirent* entry = readdir(entries)) {
        if (const auto number = QueueExtentNumber(entry->d_name, path)) {
            found.emplace_back(*number, entry->d_name);
        }
    }
    std::sort(found.begin(), found.end());
    const int at = dirfd(entries);
    for (const auto& [number, name] : found) {
        if (extentNumbers.size() == kMaxHeldExtents) {
            break;
        }
        struct stat before {
        }, after{};
        if (fstatat(at, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(before.st_mode) || before.st_dev != device) {
            continue;
        }
        const int fd =
            openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || !SameFile(before, after)) {
            close(fd);
            continue;
        }
        HeldFile extent;
        extent.path = named;
        extent.path += '/';
        extent.path += name;
        extent.fd = AboveLimit(fd);
        extent.facts = after;
        held.push_back(std::move(extent));
        extentNumbers.push_back(number);
    }
    closedir(entries);
}

}  // namespace

void HoldReportFiles(const std::string& path) {
    HoldFile(path);
    // The device copied: the table grows as the extents are held.
    const HeldFile& file = held.front();
    if (file.fd >= 0 && S_ISREG(file.facts.st_mode)) {
        HoldExtents(path, file.facts.st_dev);
    }
}

const HeldFile* FindHeldFile(std::string_view path) {
    const auto found = std::find_if(held.begin(), held.end(),
                                    [path](const HeldFile& file) { return file.path == path; });
    return found == held.end() ? nullptr : &*found;
}

const HeldFile* HeldReportFile() {
    return held.empty() ? nullptr : &held.front();
}

std::vector<std::uint32_t> HeldExtentNumbers() {
    return extentNumbers;
}

std::vector<std::string> HeldExtentNames() {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < held.size(); ++i) {
        names.push_back(held[i].path.substr(held[i].path.rfind('/') + 1));
    }
    return names;
}

std::vector<int> HeldRegularFiles() {
    std::vector<int> files;
    for (const HeldFile& file : held) {
        if (file.fd >= 0 && S_ISREG(file.facts.st_mode)) {
            files.push_back(file.fd);
        }
    }
    return files;
}
