/*
 * Loads Berkeley DB at run time, fills the table of entry-point pointers and turns the library's
 * result codes into Error exceptions. LoadDbLibrary has to come first: it stores the module handle
 * that each GetDbProc lookup reads, and CheckDbResult takes its wording from the db_strerror
 * resolved there. A static object frees the module at exit.
 */
#include "db_h.h"

#include <string>

#include "Error.h"

namespace db_h {

namespace {

// The library is released when the program ends, after main has returned.
struct LibraryRelease {
    ~LibraryRelease() {
        if (DbLibHandle != nullptr) {
            DbLoader::Free(DbLibHandle);
        }
    }
} libraryRelease;

}  // namespace

std::string TrimLoaderText(std::string text) {
    // The cast keeps bytes from 128 up, which a signed char would make negative and so below 33.
    while (!text.empty() && (text.back() == '.' || static_cast<unsigned char>(text.back()) < 33)) {
        text.pop_back();
    }
    return text;
}

std::string LibraryNotFoundMessage() {
    return std::string("Berkeley DB not found (") + DbLoader::LibraryFileName + ")";
}

std::string FunctionNotFoundMessage(const char* name) {
    return std::string("Function '") + name + "' not found in " + DbLoader::LibraryFileName;
}

void LoadDbLibrary() {
    if (DbLibHandle != nullptr) {
        return;
    }
    DbLibHandle = DbLoader::Load(DbLoader::LibraryFileName);
    if (DbLibHandle == nullptr) {
        throw Error(LibraryNotFoundMessage() + "\r\n" +
                    TrimLoaderText(DbLoader::LastLoadErrorText()));
    }
    GetDbProc(db_create, "db_create");
    GetDbProc(db_strerror, "db_strerror");
    GetDbProc(db_env_create, "db_env_create");
    GetDbProc(db_version, "db_version");
    GetDbProc(db_full_version, "db_full_version");
    GetDbProc(log_compare, "log_compare");
    GetDbProc(db_sequence_create, "db_sequence_create");
    GetDbProc(db_env_set_func_free, "db_env_set_func_free");
    GetDbProc(db_env_set_func_malloc, "db_env_set_func_malloc");
    GetDbProc(db_env_set_func_realloc, "db_env_set_func_realloc");
}

void CheckDbResult(int code) {
    if (code == 0) {
        return;
    }
    // Until db_strerror is resolved the text stays empty: code 2 gives "Error #2: ". The Error
    // carries the number as well.
    const char* text = db_strerror != nullptr ? db_strerror(code) : nullptr;
    throw Error("Error #" + std::to_string(code) + ": " + (text != nullptr ? text : ""), {}, code);
}

}  // namespace db_h
