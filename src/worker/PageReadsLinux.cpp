#include "PageReads.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MapLimit.h"
#include "db_h.h"

namespace {

// A file the library reads page by page, mapped on its first read past the first page: the
// metadata page alone is read of a file that the library then maps itself. bytes is null
// for a file that is not mapped (written to, not a regular file, beyond the map's bound).
struct MappedFile {
    int fd = -1;
    const char* bytes = nullptr;
    std::size_t size = 0;
};

// The worker reads on one thread.
std::vector<MappedFile> files;

MappedFile* Find(int fd) {
    for (MappedFile& file : files) {
        if (file.fd == fd) {
            return &file;
        }
    }
    return nullptr;
}

MappedFile& Map(int fd) {
    MappedFile file;
    file.fd = fd;
    struct stat facts {};
    const int flags = fcntl(fd, F_GETFL);
    // Only files open for reading alone: the verifier's temporary files are written.
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && fstat(fd, &facts) == 0 &&
        S_ISREG(facts.st_mode) && facts.st_size > 0 &&
        static_cast<std::uint64_t>(facts.st_size) <= ReportMapSize()) {
        const auto size = static_cast<std::size_t>(facts.st_size);
        void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes != MAP_FAILED) {
            file.bytes = static_cast<const char*>(bytes);
            file.size = size;
        }
    }
    files.push_back(file);
    return files.back();
}

ssize_t ReadPage(int fd, void* buffer, size_t length, off_t offset) {
    MappedFile* file = Find(fd);
    if (file == nullptr && offset > 0) {
        file = &Map(fd);
    }
    // What lies past the map's end (a file that grew, or the read of its end) is read as asked.
    if (file != nullptr && file->bytes != nullptr && offset >= 0 &&
        static_cast<std::uint64_t>(offset) <= file->size && length <= file->size - offset) {
        std::memcpy(buffer, file->bytes + offset, length);
        return static_cast<ssize_t>(length);
    }
    return pread(fd, buffer, length, offset);
}

int CloseFile(int fd) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->fd == fd) {
            if (it->bytes != nullptr) {
                munmap(const_cast<char*>(it->bytes), it->size);
            }
            files.erase(it);
            break;
        }
    }
    return close(fd);
}

}  // namespace

void ReadPagesFromMaps() {
    using SetRead = int (*)(ssize_t(*)(int, void*, size_t, off_t));
    using SetClose = int (*)(int (*)(int));
    if (db_h::DbLibHandle == nullptr) {
        return;
    }
    const auto setRead =
        reinterpret_cast<SetRead>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_pread"));
    const auto setClose =
        reinterpret_cast<SetClose>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_close"));
    // Both or neither: a map must end with its file, before the number is used again.
    if (setRead != nullptr && setClose != nullptr) {
        setClose(CloseFile);
        setRead(ReadPage);
    }
}
