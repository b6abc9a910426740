#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the worker applies to itself before it opens the file, one file per mechanism, each
// as Policy.h says, in the order of kWorkerLayers (WorkerLayersLinux.cpp).

// LimitsLinux.cpp: one limit of the worker's, soft and hard.
struct ResourceLimit {
    int resource;
    rlim_t soft, hard;
};

// The limits of a worker whose file has fileSize bytes, which may map mapSize of it, under
// the report's time limit in seconds (none when 0), in the order they are set.
std::vector<ResourceLimit> WorkerResourceLimits(std::uint64_t fileSize, std::uint64_t mapSize,
                                                long timeLimitSeconds);
void ApplyWorkerLimits(std::uint64_t fileSize, std::uint64_t mapSize, long timeLimitSeconds);

// PrivilegesLinux.cpp: a worker the superuser started gives up the superuser's powers, which
// would pass over the window's refusal to be read or traced and over every file's permissions.
void DropCapabilities();
// No program it could start gains privileges; Landlock and the filter need it. False when the
// system refused.
bool ForbidNewPrivileges();

// LandlockLinux.cpp: the rights of every step up to that ABI handled, and of them only
// kLandlockFileRights kept on each of the files open as files (the report's file and a queue's
// extent files, opened and checked before). False when it could not be applied at all.
bool ApplyLandlock(const std::vector<int>& files, int abi);

// SeccompLinux.cpp: the allowed calls and argument rules, any other call killing the worker.
// False when the filter could not be built or loaded.
bool ApplySeccompFilter();

// AnonymousFilesLinux.cpp: the anonymous files the worker may ever have, all made before the
// seccomp filter that refuses more (kWorkerLimits.anonymousFiles of them), each handed out
// once: what they hold, mapped or not, stays within their number times the file-size limit.
class AnonymousFiles {
  public:
    // Makes count files now; one the system refuses is refused to its Take later.
    explicit AnonymousFiles(std::size_t count);
    ~AnonymousFiles();
    AnonymousFiles(const AnonymousFiles&) = delete;
    AnonymousFiles& operator=(const AnonymousFiles&) = delete;

    // The next file not yet handed out, empty, for a file the library makes by that name; the
    // caller owns the descriptor. -1 with errno EMFILE once every file has been handed out
    // (ENOMEM when the name cannot be kept).
    int Take(const char* name);
    // Forgets a name Take answered, as the library's removal of its file; false for any other.
    bool Forget(const char* name);
    // The files not yet handed out.
    std::size_t Left() const;

  private:
    std::vector<int> files_;  // not yet handed out, the next one last
    std::vector<std::string> names_;
};

// A file the worker opened before it was confined, as the library's file calls are answered
// from it.
struct HeldFile {
    std::string path;  // as the library names it
    int fd = -1;       // -1 when not opened, openError saying why
    int openError = 0;
    int statError = 0;  // what the path's stat gave: 0, or why it failed (facts then unset)
    struct stat facts {};
};

// What the worker holds, as the library's file calls read it.
struct HeldFiles {
    // The entry for a path as the library names it; null for any other.
    const HeldFile* (*find)(std::string_view path);
    // The entries of that folder the library may list (a queue's extent files); false for any
    // other folder, which is missing to it.
    bool (*list)(const char* folder, std::vector<std::string>& entries);
};

// An entry point of the loaded library by its name; null where it has none.
using LibrarySymbol = void* (*)(const char* name);

// LibraryFilesLinux.cpp: the library's file calls answered from the files held, through the
// entry points it has for them (db_env_set_func_*): an existing file opened only for reading,
// a file it makes one of the anonymous files, a removal only of one of those, its tests,
// sizes and listings from what was taken before. Entry points the library lacks are left out.
void AnswerLibraryFileCalls(LibrarySymbol symbol, const HeldFiles& held, AnonymousFiles& anonymous);

// WorkerLayersLinux.cpp: what the worker is confined with, once it holds its files.
struct WorkerConfinement {
    LibrarySymbol symbol = nullptr;  // null: no library loaded, whose calls stay as they are
    HeldFiles held{};
    std::vector<int> regularFiles;  // the descriptors Landlock keeps reading, the file first
    std::uint64_t fileSize = 0;     // of the report's regular file, 0 for any other
    std::uint64_t mapSize = 0;      // how much of it the report may map
    long timeLimitSeconds = 0;      // the report's time limit, none when 0
};

// Applies every layer of kWorkerLayers in its order; the layers it could not apply, in the
// words MissingLandlockLayers and Policy.h give them.
std::vector<std::string> ApplyWorkerLayers(const WorkerConfinement& confinement);
