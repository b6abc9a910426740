/*
 * Reads a B-tree's statistics through the Berkeley DB entry points held in db_h and writes them to
 * a pane as aligned text. The entry points are tested first, so that a missing one is reported
 * before a null pointer is called. The handle is then created, set up, opened and asked for its
 * statistics, in that order, and a failing result code on the way becomes an Error. What the
 * library says meanwhile gathers in a Diagnostics object that the handle's environment points to.
 */
#include "BtreeReport.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "BlockingFile.h"
#include "Diagnostics.h"
#include "Error.h"
#include "MapLimit.h"
#include "db_h.h"

namespace {

// The library allocates the statistics record with these, so it is ours to free.
void* AllocBlock(size_t size) {
    return std::malloc(size);
}
void* ReallocBlock(void* block, size_t size) {
    return std::realloc(block, size);
}
void FreeBlock(void* block) {
    std::free(block);
}

struct HeapDeleter {
    void operator()(DB_BTREE_STAT* record) const { FreeBlock(record); }
};

// Closes and forgets the handle on every path out of the report.
class HandleGuard {
  public:
    explicit HandleGuard(DB*& handle) : handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() { Close(); }

    void Close() {
        if (handle_ != nullptr) {
            handle_->close(handle_, 0);  // nothing useful can be done with a failed close
            db_h::ClearDbHandle(handle_);
        }
    }

  private:
    DB*& handle_;
};

// Raises the binding's Error again with the same message and code, and with the callback's lines
// so far as its details.
void Check(int code, const Diagnostics& diagnostics) {
    try {
        db_h::CheckDbResult(code);
    } catch (const Error& e) {
        throw Error(e.what(), diagnostics.Text(), e.Code());
    }
}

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

// "nkeys" with 42 gives the label, 8 spaces and 42. A label of 13 characters or more is kept
// whole, with no space before the value.
std::string StatLine(std::string_view label, std::uint64_t value) {
    std::string line(label);
    if (line.size() < 13) {
        line.resize(13, ' ');
    }
    return line + std::to_string(value);
}

void ReportBtreeStats(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener) {
    pane.Clear();
    CheckReportable(path);

    Diagnostics diagnostics(listener);  // outlives the handle, whose close may still call back
    DB* db = nullptr;
    // No callback is set yet, so there are no lines for Check to add.
    db_h::CheckDbResult(db_h::db_create(&db, nullptr, 0));
    HandleGuard guard(db);

    // Collect finds its object through this pointer, so it is set before the callback. As
    // db_create got no environment, dbenv is a private one of this handle.
    db->dbenv->app_private = &diagnostics;
    db->set_errcall(db, Diagnostics::Collect);
    // The library accepts an allocator only before open.
    Check(db->set_alloc(db, AllocBlock, ReallocBlock, FreeBlock), diagnostics);
    Check(db->dbenv->set_mp_mmapsize(db->dbenv, ReportMapSize()), diagnostics);
    // Null database name: the file's main database. Read-only: the statistics call would
    // otherwise write the counts back into the file's metadata page.
    Check(db->open(db, nullptr, path.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0), diagnostics);

    pane.Add("Opened: " + path);
    pane.Add("");

    DB_BTREE_STAT* raw = nullptr;
    // Without a flag for fast statistics the library walks the whole tree to count, so the time
    // grows with the file. On failure Check leaves before raw is read or owned.
    Check(db->stat(db, nullptr, &raw, 0), diagnostics);
    std::unique_ptr<DB_BTREE_STAT, HeapDeleter> stat(raw);

    pane.Add(StatLine("magic", stat->bt_magic));
    pane.Add(StatLine("version", stat->bt_version));
    pane.Add(StatLine("metaflags", stat->bt_metaflags));
    pane.Add(StatLine("nkeys", stat->bt_nkeys));
    pane.Add(StatLine("ndata", stat->bt_ndata));
    pane.Add(StatLine("pagecnt", stat->bt_pagecnt));
    pane.Add(StatLine("pagesize", stat->bt_pagesize));
    pane.Add(StatLine("minkey", stat->bt_minkey));
    pane.Add(StatLine("re_len", stat->bt_re_len));
    pane.Add(StatLine("re_pad", stat->bt_re_pad));
    pane.Add(StatLine("levels", stat->bt_levels));
    pane.Add(StatLine("int_pg", stat->bt_int_pg));
    pane.Add(StatLine("leaf_pg", stat->bt_leaf_pg));
    pane.Add(StatLine("dup_pg", stat->bt_dup_pg));
    pane.Add(StatLine("over_pg", stat->bt_over_pg));
    pane.Add(StatLine("empty_pg", stat->bt_empty_pg));
    pane.Add(StatLine("free", stat->bt_free));
    pane.Add(StatLine("int_pgfree", stat->bt_int_pgfree));
    pane.Add(StatLine("leaf_pgfree", stat->bt_leaf_pgfree));
    pane.Add(StatLine("dup_pgfree", stat->bt_dup_pgfree));
    pane.Add(StatLine("over_pgfree", stat->bt_over_pgfree));

    // The same order as when an exception unwinds: the record first, then the handle.
    stat.reset();
    guard.Close();
}
