/*
 * Wraps dlopen, dlsym and dlclose, and keeps the text of the last failed load for
 * LastLoadErrorText.
 */
#include "DbLoader.h"

#include <db.h>
#include <dlfcn.h>

// Two steps, so that the version macros expand before # quotes them: 5 and 3 give "libdb-5.3.so".
#define DB_LOADER_STR2(x) #x
#define DB_LOADER_STR(x) DB_LOADER_STR2(x)

#ifndef QUILLMERE_DB_LIBRARY
#define QUILLMERE_DB_LIBRARY \
    "libdb-" DB_LOADER_STR(DB_VERSION_MAJOR) "." DB_LOADER_STR(DB_VERSION_MINOR) ".so"
#endif

namespace DbLoader {

const char LibraryFileName[] = QUILLMERE_DB_LIBRARY;

namespace {
std::string lastLoadError;
}

Module Load(const char* fileName) {
    // RTLD_LOCAL: the library's symbols must not satisfy anyone else's lookups.
    Module module = dlopen(fileName, RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its text once read, so it is saved here.
        const char* text = dlerror();
        lastLoadError = text != nullptr ? text : "";
    }
    return module;
}

void* Symbol(Module module, const char* name) {
    return dlsym(module, name);
}

void Free(Module module) {
    dlclose(module);
}

std::string LastLoadErrorText() {
    return lastLoadError;
}

}  // namespace DbLoader
