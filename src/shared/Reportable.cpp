/*
 * Checks the library before the path, and its handle before the two function pointers, so that an
 * absent library is reported as that and not as a missing function.
 */
#include "Reportable.h"

#include "BlockingFile.h"
#include "Error.h"
#include "db_h.h"

namespace {

void RequireEntryPoints() {
    if (db_h::DbLibHandle == nullptr) {
        throw Error(db_h::LibraryNotFoundMessage());
    }
    if (db_h::db_create == nullptr) {
        throw Error(db_h::FunctionNotFoundMessage("db_create"));
    }
    if (db_h::db_strerror == nullptr) {
        throw Error(db_h::FunctionNotFoundMessage("db_strerror"));
    }
}

}  // namespace

void CheckReportable(const std::string& path) {
    RequireEntryPoints();
    RefuseBlockingFile(path);
}
