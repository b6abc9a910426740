#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfineLinux.h"
#include "Policy.h"

namespace {

// What the library's calls are answered from, set once by AnswerLibraryFileCalls.
HeldFiles answeredFrom{};
// The verifier's temporary files, which the library makes in a folder of its choice and
// removes by name at once: each is answered with one of the worker's anonymous files, made
// before the confinement, so that the worker writes to no disk, needs no folder and holds no
// more files than those.
AnonymousFiles* anonymousFiles = nullptr;

const HeldFile* Find(const char* path) {
    return answeredFrom.find != nullptr ? answeredFrom.find(path) : nullptr;
}

int MakeAnonymousFile(const char* path) {
    if (anonymousFiles == nullptr) {
        errno = EMFILE;
        return -1;
    }
    return anonymousFiles->Take(path);
}

// The library's removal of a file: only one of its anonymous files, which takes no system call;
// the worker removes nothing else.
int RemoveAnonymousFile(const char* path) {
    if (anonymousFiles == nullptr || !anonymousFiles->Forget(path)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

void FreeList(char** names, int count) {
    for (int i = 0; i < count; ++i) {
        std::free(names[i]);
    }
    std::free(static_cast<void*>(names));
}

// The library opens every file through this, and is answered from the files held before the
// confinement: an existing file only ever for reading (its statistics call reopens a file whose
// root page is gone for writing, __db_reopen, which fails there as it does when allowed to
// write, and can write nothing); any other path as missing, or as it failed before; a folder
// named as the file by its descriptor, whose read then fails as it does unconfined ("Is a
// directory"). A file it makes is one of the verifier's temporary files.
int OpenHeld(const char* path, int flags, ...) {
    if ((flags & O_CREAT) != 0) {
        return MakeAnonymousFile(path);
    }
    const HeldFile* file = Find(path);
    if (file == nullptr || file->fd < 0) {
        errno = file == nullptr ? ENOENT : file->openError;
        return -1;
    }
    // A copy of the descriptor shares its offset: the library reads a file's first page from
    // where a fresh open would leave it.
    const int copy = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && lseek(copy, 0, SEEK_SET) < 0 && !S_ISDIR(file->facts.st_mode)) {
        const int error = errno;
        close(copy);
        errno = error;
        return -1;
    }
    return copy;
}

// The library's test of a path (its own file before it opens it, the folders it would take
// for temporary files): from the stat taken before, any other path missing. Its temporary
// files are anonymous and need no folder.
int HeldExists(const char* path, int* isFolder) {
    if (std::strcmp(path, kAnonymousFolder) == 0) {
        if (isFolder != nullptr) {
            *isFolder = 1;
        }
        return 0;
    }
    const HeldFile* file = Find(path);
    if (file == nullptr || file->statError != 0) {
        return file == nullptr ? ENOENT : file->statError;
    }
    if (isFolder != nullptr) {
        *isFolder = S_ISDIR(file->facts.st_mode) ? 1 : 0;
    }
    return 0;
}

// The library's size of an open file, from its descriptor as the library itself finds it.
int DescriptorSize(const char*, int fd, std::uint32_t* mbytes, std::uint32_t* bytes,
                   std::uint32_t* ioSize) {
    struct stat facts {};
#if defined(__x86_64__) || defined(__aarch64__)
    // The system's fstat: the C library's own is a path call (newfstatat with an empty path),
    // which the filter traps.
    if (syscall(SYS_fstat, fd, &facts) != 0) {
#else
    if (fstat(fd, &facts) != 0) {
#endif
        return errno;
    }
    constexpr std::uint64_t kMegabyte = 1 << 20;
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (mbytes != nullptr) {
        *mbytes = static_cast<std::uint32_t>(size / kMegabyte);
    }
    if (bytes != nullptr) {
        *bytes = static_cast<std::uint32_t>(size % kMegabyte);
    }
    if (ioSize != nullptr) {
        *ioSize = facts.st_blksize > 0 ? static_cast<std::uint32_t>(facts.st_blksize) : 8 * 1024;
    }
    return 0;
}

// The library's listing of a folder (the verifier's search for a queue's extent files): of the
// file's folder, the extent files held; of any other, none.
int ListHeld(const char* folder, char*** names, int* count) {
    *names = nullptr;
    *count = 0;
    std::vector<std::string> entries;
    if (answeredFrom.list == nullptr || !answeredFrom.list(folder, entries)) {
        return ENOENT;
    }
    if (entries.empty()) {
        return 0;
    }
    auto* list = static_cast<char**>(std::calloc(entries.size(), sizeof(char*)));
    if (list == nullptr) {
        return ENOMEM;
    }
    for (const std::string& entry : entries) {
        list[*count] = strdup(entry.c_str());
        if (list[*count] == nullptr) {
            FreeList(list, *count);
            *count = 0;
            return ENOMEM;
        }
        ++*count;
    }
    *names = list;
    return 0;
}

template <class Setter, class Hook>
void SetHook(LibrarySymbol symbol, const char* name, Hook hook) {
    if (const auto set = reinterpret_cast<Setter>(symbol(name))) {
        set(hook);
    }
}

}  // namespace

void AnswerLibraryFileCalls(LibrarySymbol symbol, const HeldFiles& held,
                            AnonymousFiles& anonymous) {
    using SetOpen = int (*)(int (*)(const char*, int, ...));
    using SetUnlink = int (*)(int (*)(const char*));
    using SetExists = int (*)(int (*)(const char*, int*));
    using SetIoInfo =
        int (*)(int (*)(const char*, int, std::uint32_t*, std::uint32_t*, std::uint32_t*));
    using SetList = int (*)(int (*)(const char*, char***, int*));
    using SetFree = int (*)(void (*)(char**, int));
    answeredFrom = held;
    anonymousFiles = &anonymous;
    SetHook<SetOpen>(symbol, "db_env_set_func_open", OpenHeld);
    SetHook<SetExists>(symbol, "db_env_set_func_exists", HeldExists);
    SetHook<SetIoInfo>(symbol, "db_env_set_func_ioinfo", DescriptorSize);
    // Both or neither: the library frees its list as it was made.
    const auto setList = reinterpret_cast<SetList>(symbol("db_env_set_func_dirlist"));
    const auto setFree = reinterpret_cast<SetFree>(symbol("db_env_set_func_dirfree"));
    if (setList != nullptr && setFree != nullptr) {
        setFree(FreeList);
        setList(ListHeld);
    }
    SetHook<SetUnlink>(symbol, "db_env_set_func_unlink", RemoveAnonymousFile);
}
