#include "Statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "Diagnostics.h"
#include "Error.h"
#include "KindNames.h"
#include "LineBreaks.h"
#include "MapLimit.h"
#include "ReportBounds.h"
#include "Reportable.h"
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
    void operator()(void* record) const { FreeBlock(record); }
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

void Check(int code, const Diagnostics& diagnostics) {
    try {
        db_h::CheckDbResult(code);
    } catch (const Error& e) {
        throw Error(e.what(), diagnostics.Text(), e.Code());
    }
}

// The library's mark for a B-tree that holds a list of named databases (BTM_SUBDB), which its
// public header does not name.
constexpr std::uint32_t kSubDatabasesFlag = 0x20;

// A handle set up as every open of the report needs it: the library's complaints collected,
// the statistics record from our heap, the file mapped up to the report's bound, and the
// password, if any, given before the open (the library keeps a copy of it for the handle's
// life, in the worker that ends with the report).
class ReportHandle {
  public:
    ReportHandle(Diagnostics& diagnostics, const Secret& password, std::size_t mapSize)
        : guard_(db_) {
        db_h::CheckDbResult(db_h::db_create(&db_, nullptr, 0));
        db_->dbenv->app_private = &diagnostics;
        db_->set_errcall(db_, Diagnostics::Collect);
        Check(db_->set_alloc(db_, AllocBlock, ReallocBlock, FreeBlock), diagnostics);
        // Without a map size the library would still map a file under 10 MiB.
        Check(mapSize > 0 ? db_->dbenv->set_mp_mmapsize(db_->dbenv, mapSize)
                          : db_->dbenv->set_flags(db_->dbenv, DB_NOMMAP, 1),
              diagnostics);
        if (!password.Empty()) {
            Check(db_->set_encrypt(db_, password.CString(), DB_ENCRYPT_AES), diagnostics);
        }
    }

    DB* Get() const { return db_; }
    void Close() { guard_.Close(); }

  private:
    DB* db_ = nullptr;
    HandleGuard guard_;
};

struct Statistics {
    std::vector<std::string> lines;
    std::uint32_t metaflags = 0;
};

// The library's statistics record of the handle's kind, from our heap.
template <class Record>
std::unique_ptr<Record, HeapDeleter> StatRecord(DB* db, const Diagnostics& diagnostics) {
    Record* raw = nullptr;
    Check(db->stat(db, nullptr, &raw, 0), diagnostics);
    return std::unique_ptr<Record, HeapDeleter>(raw);
}

// A B-tree's record, which a recno database has too.
Statistics BtreeStatistics(DB* db, const Diagnostics& diagnostics) {
    const auto stat = StatRecord<DB_BTREE_STAT>(db, diagnostics);
    Statistics statistics;
    statistics.metaflags = stat->bt_metaflags;
    statistics.lines = {
        StatLine("magic", stat->bt_magic),
        StatLine("version", stat->bt_version),
        StatLine("metaflags", stat->bt_metaflags),
        StatLine("nkeys", stat->bt_nkeys),
        StatLine("ndata", stat->bt_ndata),
        StatLine("pagecnt", stat->bt_pagecnt),
        StatLine("pagesize", stat->bt_pagesize),
        StatLine("minkey", stat->bt_minkey),
        StatLine("re_len", stat->bt_re_len),
        StatLine("re_pad", stat->bt_re_pad),
        StatLine("levels", stat->bt_levels),
        StatLine("int_pg", stat->bt_int_pg),
        StatLine("leaf_pg", stat->bt_leaf_pg),
        StatLine("dup_pg", stat->bt_dup_pg),
        StatLine("over_pg", stat->bt_over_pg),
        StatLine("empty_pg", stat->bt_empty_pg),
        StatLine("free", stat->bt_free),
        StatLine("int_pgfree", stat->bt_int_pgfree),
        StatLine("leaf_pgfree", stat->bt_leaf_pgfree),
        StatLine("dup_pgfree", stat->bt_dup_pgfree),
        StatLine("over_pgfree", stat->bt_over_pgfree),
    };
    return statistics;
}

std::vector<std::string> HashLines(DB* db, const Diagnostics& diagnostics) {
    const auto stat = StatRecord<DB_HASH_STAT>(db, diagnostics);
    return {
        StatLine("magic", stat->hash_magic),         StatLine("version", stat->hash_version),
        StatLine("metaflags", stat->hash_metaflags), StatLine("nkeys", stat->hash_nkeys),
        StatLine("ndata", stat->hash_ndata),         StatLine("pagecnt", stat->hash_pagecnt),
        StatLine("pagesize", stat->hash_pagesize),   StatLine("ffactor", stat->hash_ffactor),
        StatLine("buckets", stat->hash_buckets),     StatLine("free", stat->hash_free),
        StatLine("bfree", stat->hash_bfree),         StatLine("bigpages", stat->hash_bigpages),
        StatLine("big_bfree", stat->hash_big_bfree), StatLine("overflows", stat->hash_overflows),
        StatLine("ovfl_free", stat->hash_ovfl_free), StatLine("dup", stat->hash_dup),
        StatLine("dup_free", stat->hash_dup_free),
    };
}

// The extent numbers a queue's records lie in, as inclusive ranges. Its records run from
// first_recno up to cur_recno (not included), past the largest record number round to 1 again;
// a page holds as many records as fit after its header, each with a flag byte and rounded up to
// 4 bytes, and page p (from 1) lies in extent (p - 1) / extentsize.
struct ExtentRange {
    std::uint64_t first, last;
};
std::vector<ExtentRange> RecordExtents(const DB_QUEUE_STAT& stat, std::uint32_t pageHeader) {
    const std::uint64_t slot = (std::uint64_t{stat.qs_re_len} + 1 + 3) / 4 * 4;
    const std::uint64_t perPage =
        stat.qs_pagesize > pageHeader ? (stat.qs_pagesize - pageHeader) / slot : 0;
    const std::uint64_t first = stat.qs_first_recno, next = stat.qs_cur_recno;
    if (stat.qs_extentsize == 0 || perPage == 0 || first == 0 || first == next) {
        return {};
    }
    const auto extent = [&](std::uint64_t recno) {
        return (recno - 1) / perPage / stat.qs_extentsize;
    };
    if (first < next) {
        return {{extent(first), extent(next - 1)}};
    }
    std::vector<ExtentRange> ranges{{extent(first), extent(UINT32_MAX)}};
    if (next > 1) {
        ranges.push_back({extent(1), extent(next - 1)});
    }
    return ranges;
}

// The header of a queue's page: larger with a checksum, larger still when encrypted.
std::uint32_t QueuePageHeader(DB* db) {
    std::uint32_t flags = 0, encryption = 0;
    db->get_flags(db, &flags);
    db->get_encrypt_flags(db, &encryption);
    return encryption != 0 ? 64 : (flags & DB_CHKSUM) != 0 ? 48 : 28;
}

// Whether some extent file that holds records is not among those present.
bool ExtentsMissing(const std::vector<ExtentRange>& needed,
                    const std::vector<std::uint32_t>& present) {
    std::uint64_t wanted = 0, found = 0;
    for (const ExtentRange& range : needed) {
        wanted += range.last - range.first + 1;
        found += static_cast<std::uint64_t>(
            std::upper_bound(present.begin(), present.end(), range.last) -
            std::lower_bound(present.begin(), present.end(), range.first));
    }
    return found < wanted;
}

// Where a queue's extent files are to be looked for: the file and what lists them.
struct ExtentCheck {
    const std::string& path;
    const ExtentFiles& files;
};

std::vector<std::string> QueueLines(DB* db, const Diagnostics& diagnostics,
                                    const ExtentCheck* extents) {
    const auto stat = StatRecord<DB_QUEUE_STAT>(db, diagnostics);
    std::vector<std::string> lines = {
        StatLine("magic", stat->qs_magic),           StatLine("version", stat->qs_version),
        StatLine("metaflags", stat->qs_metaflags),   StatLine("nkeys", stat->qs_nkeys),
        StatLine("ndata", stat->qs_ndata),           StatLine("pagesize", stat->qs_pagesize),
        StatLine("extentsize", stat->qs_extentsize), StatLine("pages", stat->qs_pages),
        StatLine("re_len", stat->qs_re_len),         StatLine("re_pad", stat->qs_re_pad),
        StatLine("pgfree", stat->qs_pgfree),         StatLine("first_recno", stat->qs_first_recno),
        StatLine("cur_recno", stat->qs_cur_recno),
    };
    if (extents != nullptr) {
        const std::vector<ExtentRange> needed = RecordExtents(*stat, QueuePageHeader(db));
        if (!needed.empty()) {
            std::vector<std::uint32_t> present = extents->files(extents->path);
            std::sort(present.begin(), present.end());
            if (ExtentsMissing(needed, present)) {
                lines.emplace_back(kMissingExtentsLine);
            }
        }
    }
    return lines;
}

std::vector<std::string> HeapLines(DB* db, const Diagnostics& diagnostics) {
    const auto stat = StatRecord<DB_HEAP_STAT>(db, diagnostics);
    return {
        StatLine("magic", stat->heap_magic),         StatLine("version", stat->heap_version),
        StatLine("metaflags", stat->heap_metaflags), StatLine("nrecs", stat->heap_nrecs),
        StatLine("pagecnt", stat->heap_pagecnt),     StatLine("pagesize", stat->heap_pagesize),
        StatLine("nregions", stat->heap_nregions),   StatLine("regionsize", stat->heap_regionsize),
    };
}

// The kind of an open handle.
DBTYPE TypeOf(DB* db, const Diagnostics& diagnostics) {
    DBTYPE type = DB_UNKNOWN;
    Check(db->get_type(db, &type), diagnostics);
    return type;
}

// The statistics of a database that is not a B-tree, after the line that names its kind.
// The library opens no other kind, so there is no other.
// A queue's lines end with what its extent files lack, when told where to look for them.
std::vector<std::string> OtherKindLines(DB* db, DBTYPE type, const Diagnostics& diagnostics,
                                        const ExtentCheck* extents = nullptr) {
    switch (type) {
        case DB_HASH:
            return HashLines(db, diagnostics);
        case DB_RECNO:
            return BtreeStatistics(db, diagnostics).lines;
        case DB_QUEUE:
            return QueueLines(db, diagnostics, extents);
        case DB_HEAP:
            return HeapLines(db, diagnostics);
        default:
            return {};
    }
}

// A key or value that the library hands back in memory from our heap.
class HeapDbt {
  public:
    HeapDbt() { dbt_.flags = DB_DBT_REALLOC; }
    ~HeapDbt() { FreeBlock(dbt_.data); }
    HeapDbt(const HeapDbt&) = delete;
    HeapDbt& operator=(const HeapDbt&) = delete;
    DBT* Get() { return &dbt_; }
    std::string Bytes() const { return {static_cast<const char*>(dbt_.data), dbt_.size}; }

  private:
    DBT dbt_{};
};

class CursorGuard {
  public:
    explicit CursorGuard(DBC* cursor) : cursor_(cursor) {}
    ~CursorGuard() { cursor_->close(cursor_); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;

  private:
    DBC* cursor_;
};

struct NameList {
    std::vector<std::string> names;  // the first kMaxNamedDatabases, in the master's order
    std::uint64_t more = 0;          // how many the master lists after them
};

// The master database's keys are the names; its values (page numbers) are not read.
NameList ReadNames(DB* master, const Diagnostics& diagnostics) {
    DBC* cursor = nullptr;
    Check(master->cursor(master, nullptr, &cursor, 0), diagnostics);
    CursorGuard guard(cursor);
    NameList list;
    HeapDbt key;
    DBT skipped{};
    skipped.flags = DB_DBT_PARTIAL;
    for (;;) {
        const bool counting = list.names.size() == kMaxNamedDatabases;
        DBT counted{};
        counted.flags = DB_DBT_PARTIAL;
        const int code = cursor->get(cursor, counting ? &counted : key.Get(), &skipped, DB_NEXT);
        if (code == DB_NOTFOUND) {
            return list;
        }
        Check(code, diagnostics);
        if (counting) {
            ++list.more;
        } else {
            list.names.push_back(key.Bytes());
        }
    }
}

// The lines that stand for one named database's statistics: the statistics of a B-tree, the
// kind and statistics of any other database, or the library's error.
std::vector<std::string> NamedDatabaseLines(const std::string& path, const std::string& name,
                                            Diagnostics& diagnostics, const Secret& password,
                                            std::size_t mapSize) {
    // The library takes the name as a C string: one that is empty or holds a zero byte would
    // open another database than the one listed.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return {"The library cannot open a database of this name."};
    }
    try {
        ReportHandle db(diagnostics, password, mapSize);
        Check(
            db.Get()->open(db.Get(), nullptr, path.c_str(), name.c_str(), DB_UNKNOWN, DB_RDONLY, 0),
            diagnostics);
        const DBTYPE type = TypeOf(db.Get(), diagnostics);
        std::vector<std::string> lines;
        if (type == DB_BTREE) {
            lines = BtreeStatistics(db.Get(), diagnostics).lines;
        } else {
            // The kind is said even when its statistics then fail.
            lines.push_back(KindSentence(type));
            try {
                for (std::string& line : OtherKindLines(db.Get(), type, diagnostics)) {
                    lines.push_back(std::move(line));
                }
            } catch (const Error& e) {
                lines.push_back(e.what());
            }
        }
        db.Close();
        return lines;
    } catch (const Error& e) {
        return {e.what()};
    }
}

// The byte length of the UTF-8 sequence at the start of bytes, 0 when it is not one.
std::size_t SequenceLength(std::string_view bytes) {
    char32_t c = 0;
    return static_cast<unsigned char>(bytes[0]) < 0x80 ? 1 : Utf8CharacterAt(bytes, c);
}

// The last separator of a path's folders, as the library finds it.
std::size_t LastSeparator(const std::string& path) {
#if defined(_WIN32)
    return path.find_last_of("/\\");
#else
    return path.rfind('/');
#endif
}

// Shows what the report added, on every way out of it.
class FlushAtEnd {
  public:
    explicit FlushAtEnd(TextLines& pane) : pane_(pane) {}
    ~FlushAtEnd() { pane_.Flush(); }
    FlushAtEnd(const FlushAtEnd&) = delete;
    FlushAtEnd& operator=(const FlushAtEnd&) = delete;

  private:
    TextLines& pane_;
};

}  // namespace

std::string ShownName(std::string_view name) {
    std::string shown;
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t length = std::max<std::size_t>(SequenceLength(name.substr(i)), 1);
        if (i + length > kMaxNameShown) {
            break;
        }
        const std::string_view sequence = name.substr(i, length);
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (length > 1 && LineBreakAt(sequence) != length) {
            shown += sequence;
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (length > 1 || c < 0x20 || c >= 0x7F) {
            // line breaks beyond ASCII, the other controls, and bytes of no UTF-8 sequence
            shown += HexEscaped(sequence);
        } else {
            shown += static_cast<char>(c);
        }
        i += length;
    }
    if (i < name.size()) {
        shown += "... (cut: a name of " + std::to_string(name.size()) + " bytes)";
    }
    return shown;
}

std::string KindSentence(int type) {
    const std::string phrase = KindPhrase(type);
    return phrase.empty() ? "This is a Berkeley DB database of type " + std::to_string(type) + "."
                          : "This is " + phrase + ".";
}

std::string MoreDatabasesLine(std::uint64_t more) {
    return "The file holds " + std::to_string(more) + " more named database" +
           (more == 1 ? "" : "s") + "; the report shows the first " +
           std::to_string(kMaxNamedDatabases) + ".";
}

std::string StatLine(std::string_view label, std::uint64_t value) {
    std::string line(label);
    if (line.size() < 13) {
        line.resize(13, ' ');
    }
    return line + std::to_string(value);
}

std::string QueueExtentFolder(const std::string& path) {
    const std::size_t separator = LastSeparator(path);
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

std::optional<std::uint32_t> QueueExtentNumber(std::string_view entry, const std::string& path) {
    const std::size_t separator = LastSeparator(path);
    const std::string prefix =
        "__dbq." + (separator == std::string::npos ? path : path.substr(separator + 1)) + ".";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string_view digits = entry.substr(prefix.size());
    // The library writes the number as "%d": no leading zero, nothing past 2^31 - 1.
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::vector<std::uint32_t> ExtentFilesBeside(const std::string& path) {
    std::vector<std::uint32_t> numbers;
    std::error_code error;
    const std::string folder = QueueExtentFolder(path);
    for (std::filesystem::directory_iterator entry(folder.empty() ? "/" : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        const auto number = QueueExtentNumber(entry->path().filename().string(), path);
        if (number && entry->symlink_status(error).type() == std::filesystem::file_type::regular) {
            numbers.push_back(*number);
        }
    }
    return numbers;
}

void ReportStatistics(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener, const Secret& password,
                      const ExtentFiles& extents, std::size_t mapSize) {
    pane.Clear();
    CheckReportable(path);
    ReportReportable(path, pane, listener, password, extents, mapSize);
}

void ReportReportable(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener, const Secret& password,
                      const ExtentFiles& extents, std::size_t mapSize) {
    Diagnostics diagnostics(listener);  // outlives the handles, whose close may still call back
    ReportHandle master(diagnostics, password, mapSize);
    // Null database name: the file's main database, which lists the named ones if there are
    // any. Of any kind. Read-only: the statistics call would otherwise write the counts back
    // into the file's metadata page.
    Check(
        master.Get()->open(master.Get(), nullptr, path.c_str(), nullptr, DB_UNKNOWN, DB_RDONLY, 0),
        diagnostics);
    const DBTYPE type = TypeOf(master.Get(), diagnostics);

    FlushAtEnd flush(pane);
    pane.Add("Opened: " + path);
    pane.Add("");
    if (type != DB_BTREE) {
        pane.Add(KindSentence(type));
        pane.Flush();
        const ExtentCheck check{path, extents};
        for (const std::string& line : OtherKindLines(master.Get(), type, diagnostics, &check)) {
            pane.Add(line);
        }
        master.Close();
        return;
    }
    pane.Flush();

    // Only a B-tree lists named databases.
    const Statistics statistics = BtreeStatistics(master.Get(), diagnostics);
    for (const std::string& line : statistics.lines) {
        pane.Add(line);
    }
    if ((statistics.metaflags & kSubDatabasesFlag) == 0) {
        master.Close();
        return;
    }

    const NameList list = ReadNames(master.Get(), diagnostics);
    master.Close();
    for (const std::string& name : list.names) {
        // The heading first: after a crash in the library the pane ends with the database it
        // was reading.
        pane.Add("");
        pane.Add("Database: " + ShownName(name));
        pane.Add("");
        for (const std::string& line :
             NamedDatabaseLines(path, name, diagnostics, password, mapSize)) {
            pane.Add(line);
        }
    }
    if (list.more > 0) {
        pane.Add(MoreDatabasesLine(list.more));
    }
}
