#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MapLimit.h"
#include "PageReads.h"
#include "db_h.h"

namespace {

// A file the library reads through us, as first seen. Only a regular file open for reading
// alone is read otherwise than as asked: the verifier's temporary files are written.
struct KnownFile {
    int fd = -1;
    bool readOnly = false;
    std::uint64_t size = 0;
    const char* bytes = nullptr;  // FileMap: the whole file, once mapped
    bool mapTried = false;
};

struct Chunk {
    std::unique_ptr<char[]> bytes;
    int fd = -1;
    off_t at = 0;
    std::size_t length = 0;
    std::uint64_t used = 0;
};

// The worker reads on one thread.
ReadMode mode = ReadMode::LibraryMap;
std::vector<KnownFile> files;
constexpr int kChunks = 4;
Chunk chunks[kChunks];
std::uint64_t uses = 0;
std::uint64_t bytesRead = 0;
ReadTick tick = nullptr;
unsigned sinceTick = 0;
constexpr unsigned kReadsPerTick = 64;

// The system's fstat: the C library's own is a path call (newfstatat with an empty path), which
// the confined worker's filter traps.
bool DescriptorFacts(int fd, struct stat& facts) {
#if defined(__x86_64__) || defined(__aarch64__)
    return syscall(SYS_fstat, fd, &facts) == 0;
#else
    return fstat(fd, &facts) == 0;
#endif
}

KnownFile& Know(int fd) {
    for (KnownFile& file : files) {
        if (file.fd == fd) {
            return file;
        }
    }
    KnownFile file;
    file.fd = fd;
    struct stat facts {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && DescriptorFacts(fd, facts) &&
        S_ISREG(facts.st_mode) && facts.st_size > 0) {
        file.readOnly = true;
        file.size = static_cast<std::uint64_t>(facts.st_size);
    }
    files.push_back(file);
    return files.back();
}

void Forget(int fd) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->fd == fd) {
            if (it->bytes != nullptr) {
                munmap(const_cast<char*>(it->bytes), static_cast<std::size_t>(it->size));
            }
            files.erase(it);
            break;
        }
    }
    for (Chunk& chunk : chunks) {
        if (chunk.fd == fd) {
            chunk.fd = -1;
            chunk.length = 0;
        }
    }
}

// The whole file mapped at its first read past the first page: the metadata page alone is
// read of a file the library then maps itself.
bool FromMap(KnownFile& file, void* buffer, std::size_t length, off_t offset) {
    if (!file.mapTried && offset > 0) {
        file.mapTried = true;
        if (file.size <= ReportMapSize()) {
            void* bytes = mmap(nullptr, static_cast<std::size_t>(file.size), PROT_READ, MAP_PRIVATE,
                               file.fd, 0);
            if (bytes != MAP_FAILED) {
                // Read ahead of the library's walk, which is not in the file's order.
                madvise(bytes, static_cast<std::size_t>(file.size), MADV_WILLNEED);
                file.bytes = static_cast<const char*>(bytes);
            }
        }
    }
    // What lies past the map's end (a file that grew) is read as asked.
    if (file.bytes == nullptr || static_cast<std::uint64_t>(offset) > file.size ||
        length > file.size - static_cast<std::uint64_t>(offset)) {
        return false;
    }
    std::memcpy(buffer, file.bytes + offset, length);
    return true;
}

bool FromChunk(int fd, void* buffer, std::size_t length, off_t offset) {
    if (length > kChunkBytes) {
        return false;
    }
    Chunk* oldest = &chunks[0];
    for (Chunk& chunk : chunks) {
        if (chunk.fd == fd && offset >= chunk.at &&
            static_cast<std::size_t>(offset - chunk.at) + length <= chunk.length) {
            chunk.used = ++uses;
            std::memcpy(buffer, chunk.bytes.get() + (offset - chunk.at), length);
            return true;
        }
        if (chunk.used < oldest->used) {
            oldest = &chunk;
        }
    }
    if (!oldest->bytes) {
        oldest->bytes = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    }
    oldest->fd = fd;
    oldest->at = offset - offset % kChunkBytes;
    oldest->used = ++uses;
    const ssize_t n = pread(fd, oldest->bytes.get(), kChunkBytes, oldest->at);
    oldest->length = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (static_cast<std::size_t>(offset - oldest->at) + length > oldest->length) {
        return false;  // the file's end, or an error: read as asked
    }
    std::memcpy(buffer, oldest->bytes.get() + (offset - oldest->at), length);
    return true;
}

#ifdef QUILLMERE_TESTING
unsigned slowMsPerMiB = 0;
void Slow(std::uint64_t before, std::uint64_t after) {
    if (slowMsPerMiB != 0 && (before >> 20) != (after >> 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMsPerMiB));
    }
}
#endif

ssize_t ReadPage(int fd, void* buffer, size_t length, off_t offset) {
#ifdef QUILLMERE_TESTING
    Slow(bytesRead, bytesRead + length);
#endif
    bytesRead += length;
    if (tick != nullptr && ++sinceTick == kReadsPerTick) {
        sinceTick = 0;
        tick(bytesRead);
    }
    if ((mode == ReadMode::FileMap || mode == ReadMode::Chunks) && offset >= 0) {
        KnownFile& file = Know(fd);
        if (file.readOnly && (mode == ReadMode::FileMap ? FromMap(file, buffer, length, offset)
                                                        : FromChunk(fd, buffer, length, offset))) {
            return static_cast<ssize_t>(length);
        }
    }
    return pread(fd, buffer, length, offset);
}

int CloseFile(int fd) {
    Forget(fd);
    return close(fd);
}

constexpr bool IsHash(std::uint32_t magic) {
    return magic == kHashMagic || magic == kSwappedHashMagic;
}

}  // namespace

ReadMode ChooseReadMode(std::uint32_t magic, std::uint32_t flags, std::uint64_t fileSize,
                        std::uint64_t mapBound) {
    if ((magic == kBtreeMagic && (flags & kSubDatabasesFlag) != 0) ||
        (magic == kSwappedBtreeMagic && (flags & (kSubDatabasesFlag << 24)) != 0)) {
        return ReadMode::Pages;
    }
    if (IsHash(magic)) {
        return fileSize <= mapBound ? ReadMode::FileMap : ReadMode::Chunks;
    }
    // The library maps only a file smaller than its map size, and none in the other order
    // (those are read through ours as asked).
    if ((magic == kQueueMagic || fileSize < kSmallFileBytes) && fileSize < mapBound) {
        return ReadMode::LibraryMap;
    }
    return ReadMode::Chunks;
}

void SetReadMode(ReadMode newMode) {
    mode = newMode;
}

void OnPageReads(ReadTick newTick) {
    tick = newTick;
    bytesRead = 0;
    sinceTick = 0;
}

#ifdef QUILLMERE_TESTING
void SlowPageReads(unsigned msPerMiB) {
    slowMsPerMiB = msPerMiB;
}
#endif

void InstallPageReads() {
    using SetRead = int (*)(ssize_t(*)(int, void*, size_t, off_t));
    using SetClose = int (*)(int (*)(int));
    if (db_h::DbLibHandle == nullptr) {
        return;
    }
    const auto setRead =
        reinterpret_cast<SetRead>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_pread"));
    const auto setClose =
        reinterpret_cast<SetClose>(DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_close"));
    // Both or neither: what we hold of a file must end with it, before the number is used again.
    if (setRead != nullptr && setClose != nullptr) {
        setClose(CloseFile);
        setRead(ReadPage);
    }
}
