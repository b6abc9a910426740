/*
 * Loads the Berkeley DB library by name, looks up its functions and keeps the reason of the last
 * failed load for a later message.
 */
#include "DbLoader.h"

#include <db.h>
#include <windows.h>

#define DB_LOADER_STR2(x) #x
// The second step expands the argument before # quotes it: versions 5 and 3 give "libdb53.dll",
// not the macros' names.
#define DB_LOADER_STR(x) DB_LOADER_STR2(x)

#ifndef QUILLMERE_DB_LIBRARY
#define QUILLMERE_DB_LIBRARY \
    "libdb" DB_LOADER_STR(DB_VERSION_MAJOR) DB_LOADER_STR(DB_VERSION_MINOR) ".dll"
#endif

namespace DbLoader {

const char LibraryFileName[] = QUILLMERE_DB_LIBRARY;

namespace {
DWORD lastLoadError = 0;
}

Module Load(const char* fileName) {
    HMODULE module = LoadLibraryA(fileName);
    if (module == nullptr) {
        // Read at once, since a later system call may overwrite it; a successful load leaves the
        // old value.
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
    // If FormatMessageA fails, length is 0 and the text is empty.
    return std::string(text, length);
}

}  // namespace DbLoader
