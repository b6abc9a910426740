#pragma once

#include <db.h>

#include <string>

#include "DbLoader.h"
#include "Error.h"

// Berkeley DB, loaded at run time. The entry-point variables carry the library's exported names
// and the header's signatures; each stays null until LoadDbLibrary has resolved it.
// db_h, the binding's design name, is kept on purpose.
namespace db_h {

inline DbLoader::Module DbLibHandle = nullptr;

inline decltype(&::db_create) db_create = nullptr;
inline decltype(&::db_strerror) db_strerror = nullptr;
inline decltype(&::db_env_create) db_env_create = nullptr;
inline decltype(&::db_version) db_version = nullptr;
inline decltype(&::db_full_version) db_full_version = nullptr;
inline decltype(&::log_compare) log_compare = nullptr;
inline decltype(&::db_sequence_create) db_sequence_create = nullptr;
inline decltype(&::db_env_set_func_free) db_env_set_func_free = nullptr;
inline decltype(&::db_env_set_func_malloc) db_env_set_func_malloc = nullptr;
inline decltype(&::db_env_set_func_realloc) db_env_set_func_realloc = nullptr;

// Loads the library and resolves the ten entry points in order; raises Error at the first
// failure, leaving the ones before it resolved. Does nothing once the library is loaded, so a
// table left incomplete stays incomplete.
void LoadDbLibrary();

// The loader's two messages (without the system's text), also raised by the report when it
// finds the library or an entry point missing.
std::string LibraryNotFoundMessage();
std::string FunctionNotFoundMessage(const char* name);

// Stores the export's address (or null) in variable; raises Error when it is null.
template <class Fn>
void GetDbProc(Fn& variable, const char* name) {
    variable = reinterpret_cast<Fn>(DbLoader::Symbol(DbLibHandle, name));
    if (variable == nullptr) {
        throw Error(FunctionNotFoundMessage(name));
    }
}

// The loader's text for a failed load as the messages quote it: trailing periods and
// characters below 33 (blanks, line breaks) removed.
std::string TrimLoaderText(std::string text);

// Raises Error "Error #<code>: <library text>" for any non-zero code.
void CheckDbResult(int code);

// Forgets a handle that has just been closed.
inline void ClearDbHandle(DB*& handle) {
    handle = nullptr;
}

}  // namespace db_h
