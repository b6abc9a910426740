#include "HandedFilesWin32.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "PageReads.h"
#include "Policy.h"
#include "db_h.h"

// The library's Windows port takes none of its hooks for opening, naming or reading files: it
// calls the system's file functions itself, by name. Its imports of them are pointed at these,
// which answer the file's name and its extent files' names from the handles the window handed
// the worker, keep the verifier's temporary files in the worker's memory and refuse every other
// name, so that nothing the library does names a path to the system. The token the worker runs
// on once confined could not open a file by name anyway.

namespace policy = windows_policy;

namespace {

HANDLE file = nullptr;
DWORD fileError = ERROR_ACCESS_DENIED;  // the window handed none
std::map<std::string, HANDLE> extents;  // by the digits of their names
bool extentsPastBound = false;          // the folder holds more than were handed
std::string fileName, fileFolder, extentHead, temporaryFolder;

// A temporary file of the library's, kept in memory in pieces, which a file that grows adds to
// without copying what it holds; its handle is an event's, which no other call of the
// library's can take for a file.
constexpr std::size_t kPiece = std::size_t{1} << 20;
struct MemoryFile {
    std::vector<std::unique_ptr<char[]>> pieces;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};
std::map<HANDLE, MemoryFile> memoryFiles;
std::uintmax_t memoryHeld = 0;  // every memory file's pieces, which the bound counts

// Pieces up to end; false, none added past it, at the bound.
bool Reach(MemoryFile& memory, std::uint64_t end) {
    while (memory.pieces.size() * std::uint64_t{kPiece} < end) {
        if (memoryHeld + kPiece > policy::kVerifierFilesBound) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        try {
            memory.pieces.push_back(std::make_unique<char[]>(kPiece));
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        memoryHeld += kPiece;
    }
    return true;
}

// Copies between the file's bytes from offset on and outside, count bytes.
template <class Copy>
void Across(MemoryFile& memory, std::uint64_t offset, std::size_t count, Copy copy) {
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::size_t within = static_cast<std::size_t>(at % kPiece);
        const std::size_t length = std::min(count - done, kPiece - within);
        copy(memory.pieces[static_cast<std::size_t>(at / kPiece)].get() + within, done, length);
        done += length;
    }
}

// Each of the library's opens of a handed file is a copy of the one handle, and copies share
// their file's position: each one's position is kept here, and its reads and writes are made
// at it.
std::map<HANDLE, std::uint64_t> positions;
// The copies of the report's file, whose reads count as its progress.
std::set<HANDLE> fileCopies;

// A folder's listing as the library asks for it: the handed extent files' names.
struct Listing {
    std::vector<std::string> names;
    std::size_t next = 0;
};
std::map<HANDLE, Listing> listings;

std::string Normal(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool SameName(const std::string& a, const std::string& b) {
    return _stricmp(a.c_str(), b.c_str()) == 0;
}

std::size_t NameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\:");
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, NameStart(path));
}

HANDLE Refuse(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The handed handle for a name the library asks for: the file's, an extent file's, or none.
bool HandedFor(const std::string& path, HANDLE& handed, DWORD& error) {
    const std::string name = Normal(path);
    if (SameName(name, fileName)) {
        handed = file;
        error = fileError;
        return true;
    }
    const std::string base = name.substr(NameStart(name));
    if (!extentHead.empty() && SameName(FolderOf(name), fileFolder) &&
        base.size() > extentHead.size() &&
        _strnicmp(base.c_str(), extentHead.c_str(), extentHead.size()) == 0) {
        const auto found = extents.find(base.substr(extentHead.size()));
        handed = found == extents.end() ? nullptr : found->second;
        // Not there, or not a file of its own; or not handed past the bound, which the library
        // must not take for a missing extent.
        error = extentsPastBound ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return true;
    }
    return false;
}

// The file's facts as the system first gave them: the library asks for them at each of its
// opens, a few times each, and under Wine each answer costs the device manager's process a
// round of requests for the volume's serial number (a file of 1,001 named databases: 42,000).
// A file that changes meanwhile is the window's to notice.
BOOL HandedFileFacts(BY_HANDLE_FILE_INFORMATION& facts) {
    static BY_HANDLE_FILE_INFORMATION known;
    static bool taken = false;
    if (!taken) {
        if (!GetFileInformationByHandle(file, &known)) {
            return FALSE;
        }
        taken = true;
    }
    facts = known;
    return TRUE;
}

MemoryFile* Memory(HANDLE handle) {
    const auto found = memoryFiles.find(handle);
    return found == memoryFiles.end() ? nullptr : &found->second;
}

// --- the calls that name a file -------------------------------------------------------------

HANDLE WINAPI OpenByName(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                         DWORD flags, HANDLE) {
    if (path == nullptr) {
        return Refuse(ERROR_INVALID_PARAMETER);
    }
    HANDLE handed = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (HandedFor(path, handed, error)) {
        if (handed == nullptr) {
            return Refuse(error);
        }
        if (disposition == CREATE_NEW) {
            return Refuse(ERROR_FILE_EXISTS);
        }
        if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            return Refuse(ERROR_ACCESS_DENIED);
        }
        // Each open of the library's is closed by it: a copy of the read-only handle each, which
        // refuses the writes of one opened for writing.
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handed, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            return Refuse(GetLastError());
        }
        positions[copy] = 0;
        if (handed == file) {
            fileCopies.insert(copy);
        }
        return copy;
    }
    const std::string name = Normal(path);
    if (!temporaryFolder.empty() && SameName(FolderOf(name), temporaryFolder) &&
        disposition == CREATE_NEW && (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0) {
        if (memoryFiles.size() >= policy::kMaxVerifierFiles) {
            return Refuse(ERROR_TOO_MANY_OPEN_FILES);
        }
        const HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (made == nullptr) {
            return Refuse(GetLastError());
        }
        memoryFiles[made] = {};
        return made;
    }
    return Refuse(ERROR_ACCESS_DENIED);
}

DWORD WINAPI Attributes(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    HANDLE handed = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (HandedFor(path, handed, error)) {
        BY_HANDLE_FILE_INFORMATION facts;
        if (handed == nullptr || !(handed == file ? HandedFileFacts(facts)
                                                  : GetFileInformationByHandle(handed, &facts))) {
            SetLastError(handed == nullptr ? error : GetLastError());
            return INVALID_FILE_ATTRIBUTES;
        }
        return facts.dwFileAttributes;
    }
    std::string name = Normal(path);
    while (name.size() > 1 && name.back() == '\\') {
        name.pop_back();
    }
    if (!temporaryFolder.empty() && SameName(name + "\\", temporaryFolder)) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

// The file's folder lists its handed extent files (the verifier looks for those beyond the
// queue's range); any other folder is refused.
HANDLE WINAPI FindFirst(LPCSTR pattern, LPWIN32_FIND_DATAA found);
BOOL WINAPI FindNext(HANDLE listing, LPWIN32_FIND_DATAA found) {
    const auto at = listings.find(listing);
    if (at == listings.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Listing& names = at->second;
    if (names.next >= names.names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *found = {};
    found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    std::snprintf(found->cFileName, sizeof found->cFileName, "%s",
                  names.names[names.next++].c_str());
    return TRUE;
}

HANDLE WINAPI FindFirst(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    if (pattern == nullptr || fileFolder.empty() || !SameName(Normal(pattern), fileFolder + "*")) {
        return Refuse(ERROR_ACCESS_DENIED);
    }
    Listing names;
    for (const auto& extent : extents) {
        names.names.push_back(extentHead + extent.first);
    }
    if (names.names.empty()) {
        return Refuse(ERROR_NO_MORE_FILES);
    }
    const HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made == nullptr) {
        return Refuse(GetLastError());
    }
    listings[made] = std::move(names);
    FindNext(made, found);
    return made;
}

BOOL WINAPI FindEnd(HANDLE listing) {
    if (listings.erase(listing) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(listing);
}

// Removing a name: the memory files go at their close, and nothing else is removed.
BOOL WINAPI Remove(LPCSTR) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

BOOL WINAPI RefusedNamedCall() {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI RefuseTwo(LPCSTR, LPVOID) {
    return RefusedNamedCall();
}
BOOL WINAPI RefuseThree(LPCSTR, LPCSTR, DWORD) {
    return RefusedNamedCall();
}
BOOL WINAPI RefuseFive(LPCSTR, LPVOID, LPVOID, LPVOID, LPVOID) {
    return RefusedNamedCall();
}
BOOL WINAPI RefuseVolume(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD) {
    return RefusedNamedCall();
}
HANDLE WINAPI RefuseOpenMapping(DWORD, BOOL, LPCSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// A section of a handed file, unnamed: a named one, or one of a memory file, is refused.
HANDLE WINAPI MapFile(HANDLE handle, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD high,
                      DWORD low, LPCSTR name) {
    if (name != nullptr || Memory(handle) != nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return CreateFileMappingW(handle, security, protection, high, low, nullptr);
}

// The run time's opens by name.
int __cdecl RunTimeOpen(const char*, int, ...) {
    errno = EACCES;
    return -1;
}
FILE* __cdecl RunTimeFileOpen(const char*, const char*) {
    errno = EACCES;
    return nullptr;
}

// --- the calls on a memory file's handle, each passed on for any other -----------------------

// A read or write of a copy of a handed handle without an offset of its own: at the copy's
// position, which it moves, as a handle of its own would.
template <class Transfer>
BOOL AtPosition(HANDLE handle, LPDWORD done, LPOVERLAPPED at, Transfer transfer) {
    const auto position = positions.find(handle);
    if (at != nullptr || position == positions.end()) {
        return transfer(done, at);
    }
    OVERLAPPED here = {};
    here.Offset = static_cast<DWORD>(position->second);
    here.OffsetHigh = static_cast<DWORD>(position->second >> 32);
    DWORD count = 0;
    BOOL ok = transfer(&count, &here);
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) {
        ok = TRUE;  // at the end a plain read reads nothing
        count = 0;
    }
    if (ok) {
        position->second += count;
    }
    if (done != nullptr) {
        *done = count;
    }
    return ok;
}

// A read at an offset of a copy of the report's file, whose handle reads synchronously: moved to
// and read there. Under Wine a read given an OVERLAPPED has its server post a completion for it,
// a round trip a page (a file of 1,001 named databases: 12,000).
BOOL ReadAt(HANDLE handle, LPVOID into, DWORD size, DWORD& count, const OVERLAPPED& at) {
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>((std::uint64_t{at.OffsetHigh} << 32) | at.Offset);
    return SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN) &&
           ReadFile(handle, into, size, &count, nullptr);
}

BOOL WINAPI Read(HANDLE handle, LPVOID into, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    MemoryFile* memory = Memory(handle);
    if (memory == nullptr) {
        const bool ofTheFile = fileCopies.count(handle) != 0;
        DWORD count = 0;
        const BOOL ok = ofTheFile && at != nullptr
                            ? ReadAt(handle, into, size, count, *at)
                            : AtPosition(handle, &count, at, [&](LPDWORD done, LPOVERLAPPED where) {
                                  return ReadFile(handle, into, size, done, where);
                              });
        if (got != nullptr) {
            *got = count;
        }
        if (ok && count != 0 && ofTheFile) {
            CountPageRead(count);
        }
        return ok;
    }
    const std::uint64_t from =
        at != nullptr ? (std::uint64_t{at->OffsetHigh} << 32) | at->Offset : memory->position;
    const DWORD count =
        from >= memory->size
            ? 0
            : static_cast<DWORD>(std::min<std::uint64_t>(size, memory->size - from));
    Across(*memory, from, count, [&](const char* piece, std::size_t done, std::size_t length) {
        std::memcpy(static_cast<char*>(into) + done, piece, length);
    });
    if (got != nullptr) {
        *got = count;
    }
    if (at == nullptr) {
        memory->position = from + count;
    }
    return TRUE;
}

BOOL WINAPI Write(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    MemoryFile* memory = Memory(handle);
    if (memory == nullptr) {
        return AtPosition(handle, written, at, [&](LPDWORD done, LPOVERLAPPED where) {
            return WriteFile(handle, bytes, size, done, where);
        });
    }
    const std::uint64_t from =
        at != nullptr ? (std::uint64_t{at->OffsetHigh} << 32) | at->Offset : memory->position;
    const std::uint64_t end = from + size;
    if (!Reach(*memory, end)) {
        return FALSE;
    }
    Across(*memory, from, size, [&](char* piece, std::size_t done, std::size_t length) {
        std::memcpy(piece, static_cast<const char*>(bytes) + done, length);
    });
    memory->size = std::max(memory->size, end);
    if (written != nullptr) {
        *written = size;
    }
    if (at == nullptr) {
        memory->position = end;
    }
    return TRUE;
}

DWORD WINAPI Seek(HANDLE handle, LONG low, PLONG high, DWORD method) {
    MemoryFile* memory = Memory(handle);
    const auto handed = positions.find(handle);
    if (memory == nullptr && handed == positions.end()) {
        return SetFilePointer(handle, low, high, method);
    }
    std::uint64_t& current = memory != nullptr ? memory->position : handed->second;
    std::int64_t size = 0;
    if (memory != nullptr) {
        size = static_cast<std::int64_t>(memory->size);
    } else if (method == FILE_END) {
        LARGE_INTEGER length;
        if (!GetFileSizeEx(handle, &length)) {
            return INVALID_SET_FILE_POINTER;
        }
        size = length.QuadPart;
    }
    const std::int64_t distance =
        high != nullptr
            ? static_cast<std::int64_t>((std::uint64_t{static_cast<DWORD>(*high)} << 32) |
                                        static_cast<DWORD>(low))
            : low;
    const std::int64_t base = method == FILE_CURRENT ? static_cast<std::int64_t>(current)
                              : method == FILE_END   ? size
                                                     : 0;
    const std::int64_t position = base + distance;
    if (position < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    current = static_cast<std::uint64_t>(position);
    if (high != nullptr) {
        *high = static_cast<LONG>(current >> 32);
    }
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(current);
}

BOOL WINAPI SetEnd(HANDLE handle) {
    MemoryFile* memory = Memory(handle);
    if (memory == nullptr) {
        return SetEndOfFile(handle);
    }
    if (!Reach(*memory, memory->position)) {
        return FALSE;
    }
    const std::size_t kept = static_cast<std::size_t>((memory->position + kPiece - 1) / kPiece);
    memoryHeld -= (memory->pieces.size() - kept) * kPiece;
    memory->pieces.resize(kept);
    // What grows again later reads as nothing written, as a file's end does.
    if (memory->position % kPiece != 0) {
        char* const last = memory->pieces.back().get();
        std::memset(last + memory->position % kPiece, 0, kPiece - memory->position % kPiece);
    }
    memory->size = memory->position;
    return TRUE;
}

BOOL WINAPI Facts(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION facts) {
    MemoryFile* memory = Memory(handle);
    if (memory == nullptr) {
        if (facts != nullptr && fileCopies.count(handle) != 0) {
            return HandedFileFacts(*facts);
        }
        return GetFileInformationByHandle(handle, facts);
    }
    *facts = {};
    facts->dwFileAttributes = FILE_ATTRIBUTE_TEMPORARY;
    facts->nFileSizeHigh = static_cast<DWORD>(memory->size >> 32);
    facts->nFileSizeLow = static_cast<DWORD>(memory->size);
    facts->nNumberOfLinks = 1;
    facts->nFileIndexLow = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle));
    return TRUE;
}

BOOL WINAPI Flush(HANDLE handle) {
    return Memory(handle) != nullptr ? TRUE : FlushFileBuffers(handle);
}

BOOL WINAPI Lock(HANDLE handle, DWORD a, DWORD b, DWORD c, DWORD d) {
    return Memory(handle) != nullptr ? TRUE : LockFile(handle, a, b, c, d);
}
BOOL WINAPI Unlock(HANDLE handle, DWORD a, DWORD b, DWORD c, DWORD d) {
    return Memory(handle) != nullptr ? TRUE : UnlockFile(handle, a, b, c, d);
}
BOOL WINAPI LockEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                   LPOVERLAPPED at) {
    return Memory(handle) != nullptr ? TRUE : LockFileEx(handle, flags, reserved, low, high, at);
}

BOOL WINAPI Close(HANDLE handle) {
    positions.erase(handle);
    fileCopies.erase(handle);
    const auto found = memoryFiles.find(handle);
    if (found != memoryFiles.end()) {
        memoryHeld -= found->second.pieces.size() * kPiece;
        memoryFiles.erase(found);
    }
    return CloseHandle(handle);
}

struct Replacement {
    const char* library;
    const char* name;
    void* call;
};

template <class Call>
void* Address(Call call) {
    return reinterpret_cast<void*>(call);
}

const Replacement kReplacements[] = {
    {"kernel32.dll", "CreateFileA", Address(OpenByName)},
    {"kernel32.dll", "GetFileAttributesA", Address(Attributes)},
    {"kernel32.dll", "FindFirstFileA", Address(FindFirst)},
    {"kernel32.dll", "FindNextFileA", Address(FindNext)},
    {"kernel32.dll", "FindClose", Address(FindEnd)},
    {"kernel32.dll", "DeleteFileA", Address(Remove)},
    {"kernel32.dll", "CreateDirectoryA", Address(RefuseTwo)},
    {"kernel32.dll", "MoveFileA", Address(RefuseTwo)},
    {"kernel32.dll", "MoveFileExA", Address(RefuseThree)},
    {"kernel32.dll", "GetDiskFreeSpaceA", Address(RefuseFive)},
    {"kernel32.dll", "GetVolumeInformationA", Address(RefuseVolume)},
    {"kernel32.dll", "GetVolumeNameForVolumeMountPointA", Address(RefuseThree)},
    {"kernel32.dll", "GetVolumePathNameA", Address(RefuseThree)},
    {"kernel32.dll", "OpenFileMappingA", Address(RefuseOpenMapping)},
    {"kernel32.dll", "CreateFileMappingA", Address(MapFile)},
    {"kernel32.dll", "ReadFile", Address(Read)},
    {"kernel32.dll", "WriteFile", Address(Write)},
    {"kernel32.dll", "SetFilePointer", Address(Seek)},
    {"kernel32.dll", "SetEndOfFile", Address(SetEnd)},
    {"kernel32.dll", "GetFileInformationByHandle", Address(Facts)},
    {"kernel32.dll", "FlushFileBuffers", Address(Flush)},
    {"kernel32.dll", "LockFile", Address(Lock)},
    {"kernel32.dll", "UnlockFile", Address(Unlock)},
    {"kernel32.dll", "LockFileEx", Address(LockEx)},
    {"kernel32.dll", "CloseHandle", Address(Close)},
    {"msvcrt.dll", "_open", Address(RunTimeOpen)},
    {"msvcrt.dll", "fopen", Address(RunTimeFileOpen)},
};

// Points each of the module's imports that a replacement names at it; the count of those
// replaced.
int ReplaceImports(HMODULE module) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return 0;
    }
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (headers->Signature != IMAGE_NT_SIGNATURE) {
        return 0;
    }
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    int replaced = 0;
    for (const auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        const char* libraryName = reinterpret_cast<const char*>(base + library->Name);
        const DWORD namesAt =
            library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(named->Name);
            for (const Replacement& replacement : kReplacements) {
                if (_stricmp(libraryName, replacement.library) != 0 ||
                    std::strcmp(name, replacement.name) != 0) {
                    continue;
                }
                DWORD was = 0;
                if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                   &was)) {
                    slots->u1.Function = static_cast<decltype(slots->u1.Function)>(
                        reinterpret_cast<std::uintptr_t>(replacement.call));
                    VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
                    replaced += std::strcmp(name, "CreateFileA") == 0 ? 1 : 0;
                }
            }
        }
    }
    return replaced;
}

HANDLE HandleValue(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0'
               ? reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value))
               : nullptr;
}

}  // namespace

void TakeHandedFiles(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--file") {
            file = HandleValue(value);
            fileError = file == nullptr ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        } else if (option == "--file-error") {
            fileError = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
        } else if (option == "--extents-past-bound") {
            extentsPastBound = true;
        } else if (option == "--extents") {
            const std::string list = value;
            std::size_t at = 0;
            while (at < list.size() && extents.size() < policy::kMaxHandedExtents) {
                std::size_t end = list.find(',', at);
                end = end == std::string::npos ? list.size() : end;
                const std::string entry = list.substr(at, end - at);
                const std::size_t colon = entry.find(':');
                const HANDLE handle =
                    colon == std::string::npos ? nullptr : HandleValue(entry.c_str() + colon + 1);
                if (handle != nullptr) {
                    extents[entry.substr(0, colon)] = handle;
                }
                at = end + 1;
            }
        }
    }
}

bool AnswerLibraryFileCalls() {
    return db_h::DbLibHandle != nullptr &&
           ReplaceImports(static_cast<HMODULE>(db_h::DbLibHandle)) > 0;
}

void NameHandedFiles(const std::string& path, const std::string& temporary) {
    fileName = Normal(path);
    fileFolder = FolderOf(fileName);
    extentHead = std::string(policy::kExtentPrefix) + fileName.substr(NameStart(fileName)) + ".";
    temporaryFolder = temporary.empty() ? std::string() : Normal(temporary);
    if (!temporaryFolder.empty() && temporaryFolder.back() != '\\') {
        temporaryFolder += '\\';
    }
}

HANDLE HandedFile() {
    return file;
}
