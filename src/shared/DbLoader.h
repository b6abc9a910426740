#pragma once

#include <string>

// The system's library loader, one implementation file per system (DbLoaderLinux.cpp,
// DbLoaderWin32.cpp); the build picks the file.
namespace DbLoader {

using Module = void*;

// File name of the Berkeley DB library matching the <db.h> this program is built against, so
// that the record layouts of the header and the loaded library agree.
extern const char LibraryFileName[];

// Null when the file cannot be loaded; LastLoadErrorText() then says why.
Module Load(const char* fileName);
void* Symbol(Module module, const char* name);
void Free(Module module);

// The loader's text for the last failed Load, as the system gives it (untrimmed, maybe empty).
std::string LastLoadErrorText();

}  // namespace DbLoader
