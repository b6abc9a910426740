#include "DbLoader.h"

#include <db.h>
#include <windows.h>

#include <string>

#include "WindowsApi.h"

#define DB_LOADER_STR2(x) #x
#define DB_LOADER_STR(x) DB_LOADER_STR2(x)

#ifndef QUILLMERE_DB_LIBRARY
#define QUILLMERE_DB_LIBRARY \
    "libdb" DB_LOADER_STR(DB_VERSION_MAJOR) DB_LOADER_STR(DB_VERSION_MINOR) ".dll"
#endif

namespace DbLoader {

const char LibraryFileName[] = QUILLMERE_DB_LIBRARY;

namespace {

DWORD lastLoadError = 0;

// The folder of the running program, with its final backslash.
std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

// A bare file name is looked up beside the program only: the system's standard search order
// would also try the current directory, where a file of that name may lie among the user's
// databases and would then run as the program's own code.
Module Load(const char* fileName) {
    std::wstring path;
    const std::string name(fileName);
    if (name.find_first_of("\\/:") == std::string::npos) {
        path = ProgramFolder();
    }
    path += Wide(name);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        lastLoadError = GetLastError();
    }
    return reinterpret_cast<Module>(module);
}

void* Symbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Free(Module module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

std::string LastLoadErrorText() {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, lastLoadError, 0, text, sizeof text, nullptr);
    return std::string(text, length);
}

}  // namespace DbLoader
