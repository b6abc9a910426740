#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ConfineLinux.h"

AnonymousFiles::AnonymousFiles(std::size_t count) {
    files_.reserve(count);
    names_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Not sealable (without MFD_ALLOW_SEALING a file is sealed against sealing), so that
        // nothing can fix its size or forbid writes to it.
        const int fd = memfd_create("quillmere-verify", MFD_CLOEXEC);
        if (fd >= 0) {
            files_.push_back(fd);
        }
    }
    // Handed out in the order made.
    std::reverse(files_.begin(), files_.end());
}

AnonymousFiles::~AnonymousFiles() {
    for (const int fd : files_) {
        close(fd);
    }
}

int AnonymousFiles::Take(const char* name) {
    if (files_.empty()) {
        errno = EMFILE;
        return -1;
    }
    try {
        names_.emplace_back(name);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = files_.back();
    files_.pop_back();
    return fd;
}

bool AnonymousFiles::Forget(const char* name) {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end()) {
        return false;
    }
    names_.erase(found);
    return true;
}

std::size_t AnonymousFiles::Left() const {
    return files_.size();
}
