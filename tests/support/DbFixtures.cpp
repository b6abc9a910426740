/*
 * Makes Berkeley DB files of chosen shapes, reads their statistics back through the library or the
 * db5.3_stat program, and measures memory and time for the tests. The makers share one path: a
 * Handle creates the DB, options are set before open, the records go in, and Close finishes the
 * file; Check turns a failing library call into an exception. LibraryStatLines finds the
 * database's type first and then formats the matching statistics structure as labelled lines.
 * HeldClock keeps wall time and thread time side by side, so that a step that worked too long can
 * be told from one that only waited.
 */
#include "DbFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "db_h.h"
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>  // after windows.h, whose types it uses
#else
#include "Policy.h"
#endif

namespace fixtures {

namespace {

// The library gives 0 for success. Any other code is thrown with the name of the step in front of
// the library's own text.
void Check(int code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string(what) + ": " + db_h::db_strerror(code));
    }
}

// Owns one DB. The destructor serves the paths where an exception unwinds, and drops the result of
// close because it must not throw; the makers call Close, since closing writes out cached pages
// and can fail. Close then clears the pointer so that the destructor leaves it alone.
struct Handle {
    DB* db = nullptr;
    Handle() { Check(db_h::db_create(&db, nullptr, 0), "db_create"); }
    ~Handle() {
        if (db != nullptr) {
            db->close(db, 0);
        }
    }
    void Close() {
        Check(db->close(db, 0), "close");
        db = nullptr;
    }
};

// With flags 0 an existing key is overwritten, unless the database was opened with DB_DUP, where
// the value is added as another duplicate. FillBtree relies on that.
void Put(DB* db, const std::string& key, const std::string& value, std::uint32_t flags = 0) {
    DBT k{}, v{};
    k.data = const_cast<char*>(key.data());
    k.size = static_cast<std::uint32_t>(key.size());
    v.data = const_cast<char*>(value.data());
    v.size = static_cast<std::uint32_t>(value.size());
    Check(db->put(db, nullptr, &k, &v, flags), "put");
}

// Zeros in front make the byte order of the keys the same as the order of the numbers: key00000009
// sorts before key00000010. A run of numbers is therefore a run of neighbours in a B-tree.
std::string Key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "key%08d", i);
    return text;
}

void FillBtree(DB* db, const BtreeShape& shape) {
    for (int i = 0; i < shape.keys; ++i) {
        for (int d = 0; d < shape.dupsPerKey; ++d) {
            std::string value(shape.valueSize, static_cast<char>('a' + (i + d) % 26));
            // The duplicate's number replaces the first six letters, which sets duplicates apart
            // but shortens the value: with valueSize 24 and d = 12, six letters give way to two
            // digits and 20 bytes remain. A value shorter than six letters becomes the number
            // alone.
            value.replace(0, std::min(value.size(), std::size_t{6}),
                          std::to_string(d).substr(0, 6));
            Put(db, Key(i), value);
        }
    }
    // The fractions mark a half-open range of key numbers: 5000 keys with 0.2 and 0.8 lose keys
    // 1000 to 3999. Equal fractions erase nothing.
    const int first = static_cast<int>(shape.keys * shape.eraseFrom);
    const int last = static_cast<int>(shape.keys * shape.eraseTo);
    for (int i = first; i < last; ++i) {
        std::string key = Key(i);
        DBT k{};
        k.data = key.data();
        k.size = static_cast<std::uint32_t>(key.size());
        // Without a cursor, del removes the key together with all its duplicates.
        Check(db->del(db, nullptr, &k, 0), "del");
    }
}

}  // namespace

TempDir::TempDir() {
    // A random name: this also builds where mkdtemp does not exist.
    std::random_device seed;
    for (int attempt = 0;; ++attempt) {
        path_ = fs::temp_directory_path() / ("quillmere-" + std::to_string(seed()));
        // False means that the name is already taken, so another is drawn; other failures throw
        // from here.
        if (fs::create_directory(path_)) {
            break;
        }
        if (attempt > 100) {
            throw std::runtime_error("cannot make a temporary directory");
        }
    }
}

// The owner's rights are given back first, so that a directory a test has locked can still be
// emptied. Errors are dropped because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// The two erased_range shapes hold the same keys and erase the same range; they differ only in
// keepEmptyPages, so a change to one belongs in the other too.
std::vector<NamedShape> StandardShapes() {
    return {
        {"few_keys", {.keys = 10}},
        {"no_keys", {.keys = 0}},
        {"many_keys", {.keys = 20000}},
        {"duplicates_on_own_pages", {.keys = 40, .dupsPerKey = 300}, 0x1},
        {"overflow_items", {.keys = 200, .valueSize = 5000}},
        {"erased_range_freed", {.keys = 5000, .eraseFrom = 0.2, .eraseTo = 0.8}},
        {"erased_range_kept_empty",
         {.keys = 5000, .eraseFrom = 0.2, .eraseTo = 0.8, .keepEmptyPages = true}},
        {"erased_overflow", {.keys = 300, .valueSize = 3000, .eraseFrom = 0.1, .eraseTo = 0.9}},
        {"page_size_512", {.keys = 3000, .pageSize = 512}},
        {"page_size_64k", {.keys = 30000, .valueSize = 100, .pageSize = 65536}},
        {"sub_databases", {.keys = 500, .subDatabases = {"alpha", "beta", "gamma"}}, 0x20},
    };
}

// Flags and page size must be set before open, which fixes them when it creates the database. A
// page size of 0 leaves the choice to the library.
static void OpenBtree(Handle& h, const fs::path& file, const std::string& name,
                      const BtreeShape& shape) {
    // Without DB_DUP each further put of a key would replace the value before it.
    if (shape.dupsPerKey > 1) {
        Check(h.db->set_flags(h.db, DB_DUP), "set_flags");
    }
    // With reverse splits off, the tree does not shrink as its pages empty, so pages emptied by
    // the deletes stay in it.
    if (shape.keepEmptyPages) {
        Check(h.db->set_flags(h.db, DB_REVSPLITOFF), "set_flags");
    }
    if (shape.pageSize != 0) {
        Check(h.db->set_pagesize(h.db, shape.pageSize), "set_pagesize");
    }
    // A null name makes the database the file itself; a name puts it in the file beside others.
    Check(h.db->open(h.db, nullptr, file.string().c_str(), name.empty() ? nullptr : name.c_str(),
                     DB_BTREE, DB_CREATE, 0644),
          "open");
}

// An empty list becomes one empty name, so the loop runs once for a plain file. Otherwise each
// name gets its own handle on the same file, closed before the next opens, and all have the same
// shape.
void MakeBtree(const fs::path& file, const BtreeShape& shape) {
    std::vector<std::string> names = shape.subDatabases;
    if (names.empty()) {
        names.emplace_back();
    }
    for (const std::string& name : names) {
        Handle h;
        OpenBtree(h, file, name, shape);
        FillBtree(h.db, shape);
        h.Close();
    }
}

void EditBtreeMeta(const fs::path& file, const BtreeMeta& meta) {
    // Byte offsets in the library's B-tree metadata page (page 0), in the byte order of the
    // machine that wrote it: the magic number, then minkey, re_len and re_pad side by side.
    constexpr std::size_t kMagic = 12, kMinkey = 76, kReLen = 80, kRePad = 84;
    std::string bytes = ReadBytes(file);
    // Neither get nor set checks its offset, so the size test has to come before the first get.
    // memcpy is used because the bytes of a string have no promised alignment for a 32-bit number.
    auto get = [&](std::size_t offset) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    };
    auto set = [&](std::size_t offset, std::uint32_t value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    };
    // What MakeBtree leaves there: the offsets are checked before anything is written.
    if (bytes.size() < 512 || get(kMagic) != DB_BTREEMAGIC || get(kMinkey) != 2 ||
        get(kReLen) != 0 || get(kRePad) != ' ') {
        throw std::runtime_error("not a default B-tree metadata page: " + file.string());
    }
    set(kMinkey, meta.minkey);
    set(kReLen, meta.reLen);
    set(kRePad, meta.rePad);
    WriteBytes(file, bytes);
}

// Counts from 1 because record numbers start there; the hash keys follow suit and begin at
// key00000001, whereas FillBtree begins at 0. The 32-byte values match the record length
// OpenDatabase sets for a queue.
static void FillDatabase(Handle& h, DBTYPE type, int records) {
    for (int i = 1; i <= records; ++i) {
        std::string value(32, static_cast<char>('a' + i % 26));
        if (type == DB_HEAP) {
            // With DB_APPEND the library picks the record's id and writes it into the key, which
            // therefore has to be memory of the caller's. The id is not needed afterwards.
            DB_HEAP_RID rid{};
            DBT k{}, v{};
            k.data = &rid;
            k.ulen = sizeof rid;
            k.flags = DB_DBT_USERMEM;
            v.data = value.data();
            v.size = static_cast<std::uint32_t>(value.size());
            Check(h.db->put(h.db, nullptr, &k, &v, DB_APPEND), "put");
        } else if (type == DB_RECNO || type == DB_QUEUE) {
            db_recno_t recno = static_cast<db_recno_t>(i);
            DBT k{}, v{};
            k.data = &recno;
            k.size = sizeof recno;
            v.data = value.data();
            v.size = static_cast<std::uint32_t>(value.size());
            Check(h.db->put(h.db, nullptr, &k, &v, 0), "put");
        } else {
            Put(h.db, Key(i), value);
        }
    }
}

// A queue has records of one fixed length, which must be known before open creates it.
static void OpenDatabase(Handle& h, const fs::path& file, const char* name, DBTYPE type) {
    if (type == DB_QUEUE) {
        Check(h.db->set_re_len(h.db, 32), "set_re_len");
    }
    Check(h.db->open(h.db, nullptr, file.string().c_str(), name, type, DB_CREATE, 0644), "open");
}

void MakeDatabase(const fs::path& file, DBTYPE type, int records, int lorder) {
    Handle h;
    if (lorder != 0) {
        Check(h.db->set_lorder(h.db, lorder), "set_lorder");
    }
    OpenDatabase(h, file, nullptr, type);
    FillDatabase(h, type, records);
    h.Close();
}

// The password, byte order and page size all have to be set before open. A lorder or pageSize of 0
// keeps the library's default.
void MakeEncryptedDatabase(const fs::path& file, DBTYPE type, int records,
                           const std::string& password, int lorder, std::uint32_t pageSize) {
    Handle h;
    Check(h.db->set_encrypt(h.db, password.c_str(), DB_ENCRYPT_AES), "set_encrypt");
    if (lorder != 0) {
        Check(h.db->set_lorder(h.db, lorder), "set_lorder");
    }
    if (pageSize != 0) {
        Check(h.db->set_pagesize(h.db, pageSize), "set_pagesize");
    }
    OpenDatabase(h, file, nullptr, type);
    FillDatabase(h, type, records);
    h.Close();
}

// The first open creates the file and the later ones add to it, so each handle needs the same
// password. A B-tree is filled by its shape, the other types by their record count.
void MakeNamedDatabases(const fs::path& file, const std::vector<NamedDatabase>& databases,
                        const std::string& password) {
    for (const NamedDatabase& database : databases) {
        Handle h;
        if (!password.empty()) {
            Check(h.db->set_encrypt(h.db, password.c_str(), DB_ENCRYPT_AES), "set_encrypt");
        }
        if (database.type == DB_BTREE) {
            OpenBtree(h, file, database.name, database.shape);
            FillBtree(h.db, database.shape);
        } else {
            OpenDatabase(h, file, database.name.c_str(), database.type);
            FillDatabase(h, database.type, database.records);
        }
        h.Close();
    }
}

// Opened without a name, a file of named databases shows its list of names as a B-tree, with the
// name as key and a page number as value. A name that is not in the list makes get fail, and Check
// throws.
std::uint32_t NamedMetaPage(const fs::path& file, const std::string& name) {
    Handle h;
    Check(h.db->open(h.db, nullptr, file.string().c_str(), nullptr, DB_BTREE, DB_RDONLY, 0),
          "open");
    DBT k{}, v{};
    k.data = const_cast<char*>(name.data());
    k.size = static_cast<std::uint32_t>(name.size());
    Check(h.db->get(h.db, nullptr, &k, &v, 0), "get");
    if (v.size != 4) {
        throw std::runtime_error("not a page number in the list of names");
    }
    // The list keeps page numbers in big-endian order.
    const auto* b = static_cast<const unsigned char*>(v.data);
    // Bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258 on any machine.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

namespace {

// Pairs labels and values by position. The check catches a missing entry but not two in the wrong
// order.
std::vector<std::string> Labelled(const std::vector<const char*>& labels,
                                  const std::vector<std::uint64_t>& values) {
    if (labels.size() != values.size()) {
        throw std::logic_error("labels and values differ in number");
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        char line[64];
        // Pads the label to 13 columns, so "magic" is followed by eight spaces. The longest label
        // passed here has 11 letters, which leaves at least two.
        std::snprintf(line, sizeof line, "%-13s%llu", labels[i],
                      static_cast<unsigned long long>(values[i]));
        lines.push_back(line);
    }
    return lines;
}

// A new field goes in the same place in both lists; added to one only, it makes Labelled throw.
// The same holds for the three functions that follow.
std::vector<std::string> BtreeLines(DB_BTREE_STAT* s) {
    return Labelled(
        {"magic",       "version",    "metaflags",  "nkeys",    "ndata",  "pagecnt",
         "pagesize",    "minkey",     "re_len",     "re_pad",   "levels", "int_pg",
         "leaf_pg",     "dup_pg",     "over_pg",    "empty_pg", "free",   "int_pgfree",
         "leaf_pgfree", "dup_pgfree", "over_pgfree"},
        {s->bt_magic,      s->bt_version,  s->bt_metaflags,  s->bt_nkeys,       s->bt_ndata,
         s->bt_pagecnt,    s->bt_pagesize, s->bt_minkey,     s->bt_re_len,      s->bt_re_pad,
         s->bt_levels,     s->bt_int_pg,   s->bt_leaf_pg,    s->bt_dup_pg,      s->bt_over_pg,
         s->bt_empty_pg,   s->bt_free,     s->bt_int_pgfree, s->bt_leaf_pgfree, s->bt_dup_pgfree,
         s->bt_over_pgfree});
}

std::vector<std::string> HashLines(DB_HASH_STAT* s) {
    return Labelled(
        {"magic", "version", "metaflags", "nkeys", "ndata", "pagecnt", "pagesize", "ffactor",
         "buckets", "free", "bfree", "bigpages", "big_bfree", "overflows", "ovfl_free", "dup",
         "dup_free"},
        {s->hash_magic, s->hash_version, s->hash_metaflags, s->hash_nkeys, s->hash_ndata,
         s->hash_pagecnt, s->hash_pagesize, s->hash_ffactor, s->hash_buckets, s->hash_free,
         s->hash_bfree, s->hash_bigpages, s->hash_big_bfree, s->hash_overflows, s->hash_ovfl_free,
         s->hash_dup, s->hash_dup_free});
}

std::vector<std::string> QueueLines(DB_QUEUE_STAT* s) {
    return Labelled({"magic", "version", "metaflags", "nkeys", "ndata", "pagesize", "extentsize",
                     "pages", "re_len", "re_pad", "pgfree", "first_recno", "cur_recno"},
                    {s->qs_magic, s->qs_version, s->qs_metaflags, s->qs_nkeys, s->qs_ndata,
                     s->qs_pagesize, s->qs_extentsize, s->qs_pages, s->qs_re_len, s->qs_re_pad,
                     s->qs_pgfree, s->qs_first_recno, s->qs_cur_recno});
}

std::vector<std::string> HeapLines(DB_HEAP_STAT* s) {
    return Labelled(
        {"magic", "version", "metaflags", "nrecs", "pagecnt", "pagesize", "nregions", "regionsize"},
        {s->heap_magic, s->heap_version, s->heap_metaflags, s->heap_nrecs, s->heap_pagecnt,
         s->heap_pagesize, s->heap_nregions, s->heap_regionsize});
}

}  // namespace

std::vector<std::string> LibraryStatLines(const fs::path& file, const std::string& name,
                                          const std::string& password) {
    Handle h;
    if (!password.empty()) {
        Check(h.db->set_encrypt(h.db, password.c_str(), DB_ENCRYPT_AES), "set_encrypt");
    }
    // DB_UNKNOWN lets the library find the type from the file, which get_type then tells. The type
    // must be known before the statistics are read, because each kind fills a different structure.
    Check(h.db->open(h.db, nullptr, file.string().c_str(), name.empty() ? nullptr : name.c_str(),
                     DB_UNKNOWN, DB_RDONLY, 0),
          "open");
    DBTYPE type = DB_UNKNOWN;
    Check(h.db->get_type(h.db, &type), "get_type");
    void* s = nullptr;
    // Flags of 0 ask for the full count, which walks the database, and not just the figures kept
    // in its metadata. The library allocates the structure, and the caller frees it.
    Check(h.db->stat(h.db, nullptr, &s, 0), "stat");
    std::vector<std::string> lines;
    switch (type) {
        case DB_BTREE:
            lines = BtreeLines(static_cast<DB_BTREE_STAT*>(s));
            break;
        case DB_RECNO:
            // A recno database is stored as a B-tree and fills the same structure, so only the
            // line in front tells them apart. A B-tree gets no such line.
            lines = BtreeLines(static_cast<DB_BTREE_STAT*>(s));
            lines.insert(lines.begin(), "This is a Berkeley DB recno database.");
            break;
        case DB_HASH:
            lines = HashLines(static_cast<DB_HASH_STAT*>(s));
            lines.insert(lines.begin(), "This is a Berkeley DB hash database.");
            break;
        case DB_QUEUE:
            lines = QueueLines(static_cast<DB_QUEUE_STAT*>(s));
            lines.insert(lines.begin(), "This is a Berkeley DB queue database.");
            break;
        case DB_HEAP:
            lines = HeapLines(static_cast<DB_HEAP_STAT*>(s));
            lines.insert(lines.begin(), "This is a Berkeley DB heap database.");
            break;
        default:
            break;
    }
    std::free(s);
    return lines;
}

// Makes a file of any kind by one route: options, open, records 1 to shape.records, then the
// erasing. Zero in lorder, pageSize, reLen or extentSize leaves that option unset.
void MakeKind(const fs::path& file, const KindShape& shape) {
    Handle h;
    DB* db = h.db;
    if (shape.lorder != 0) {
        Check(db->set_lorder(db, shape.lorder), "set_lorder");
    }
    if (shape.pageSize != 0) {
        Check(db->set_pagesize(db, shape.pageSize), "set_pagesize");
    }
    if (shape.dupsPerKey > 1) {
        Check(db->set_flags(db, DB_DUP), "set_flags");
    }
    // For a queue valueSize is the record length and reLen is not passed on; for other kinds a
    // reLen other than 0 asks for fixed-length records.
    if (shape.type == DB_QUEUE) {
        Check(db->set_re_len(db, static_cast<std::uint32_t>(shape.valueSize)), "set_re_len");
    } else if (shape.reLen != 0) {
        Check(db->set_re_len(db, shape.reLen), "set_re_len");
    }
    if (shape.extentSize != 0) {
        Check(db->set_q_extentsize(db, shape.extentSize), "set_q_extentsize");
    }
    Check(db->open(db, nullptr, file.string().c_str(), nullptr, shape.type, DB_CREATE, 0644),
          "open");
    // The ids the heap hands out, in the order of the puts. With one put a record, record i has
    // its id at i - 1, which the erasing below counts on.
    std::vector<DB_HEAP_RID> rids;
    // With valueSize 24 and no fixed length, record 1 gets 23 bytes, record 6 gets 18 and record 7
    // the full 24.
    for (int i = 1; i <= shape.records; ++i) {
        // Of varying lengths where the kind allows it, each at most valueSize.
        const std::size_t length =
            shape.type == DB_QUEUE || shape.reLen != 0
                ? std::min<std::size_t>(shape.valueSize,
                                        shape.reLen != 0 ? shape.reLen : shape.valueSize)
                : std::max<std::size_t>(1, shape.valueSize - static_cast<std::size_t>(i % 7));
        for (int d = 0; d < shape.dupsPerKey; ++d) {
            std::string value(length, static_cast<char>('a' + (i + d) % 26));
            DBT k{}, v{};
            v.data = value.data();
            v.size = static_cast<std::uint32_t>(value.size());
            // All three forms of key are made here, whatever the kind, so that the one k points to
            // lives until put returns.
            db_recno_t recno = static_cast<db_recno_t>(i);
            DB_HEAP_RID rid{};
            std::string key = Key(i);
            std::uint32_t flags = 0;
            if (shape.type == DB_HEAP) {
                k.data = &rid;
                k.ulen = sizeof rid;
                k.flags = DB_DBT_USERMEM;
                flags = DB_APPEND;
            } else if (shape.type == DB_RECNO || shape.type == DB_QUEUE) {
                k.data = &recno;
                k.size = sizeof recno;
            } else {
                k.data = key.data();
                k.size = static_cast<std::uint32_t>(key.size());
            }
            Check(db->put(db, nullptr, &k, &v, flags), "put");
            if (shape.type == DB_HEAP) {
                rids.push_back(rid);
            }
        }
    }
    // With 10 records and eraseEvery 3, records 9, 6 and 3 go, in that order. Zero erases nothing.
    if (shape.eraseEvery > 0) {
        // Backwards, so that a recno database's numbers do not move under the ones still to go.
        for (int i = shape.records; i >= 1; --i) {
            if (i % shape.eraseEvery != 0) {
                continue;
            }
            DBT k{};
            db_recno_t recno = static_cast<db_recno_t>(i);
            std::string key = Key(i);
            if (shape.type == DB_HEAP) {
                k.data = &rids[static_cast<std::size_t>(i - 1)];
                k.size = sizeof(DB_HEAP_RID);
            } else if (shape.type == DB_RECNO || shape.type == DB_QUEUE) {
                k.data = &recno;
                k.size = sizeof recno;
            } else {
                k.data = key.data();
                k.size = static_cast<std::uint32_t>(key.size());
            }
            Check(db->del(db, nullptr, &k, 0), "del");
        }
    }
    h.Close();
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on each platform. The
// low eight bits of each number are kept.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

std::string LibraryMessage(int code) {
    return "Error #" + std::to_string(code) + ": " + db_h::db_strerror(code);
}

// The array's size is part of the type: an entry taken out without changing the 10 would leave a
// null pointer at the end.
std::array<void*, 10> EntryPoints() {
    return {
        reinterpret_cast<void*>(db_h::db_create),
        reinterpret_cast<void*>(db_h::db_strerror),
        reinterpret_cast<void*>(db_h::db_env_create),
        reinterpret_cast<void*>(db_h::db_version),
        reinterpret_cast<void*>(db_h::db_full_version),
        reinterpret_cast<void*>(db_h::log_compare),
        reinterpret_cast<void*>(db_h::db_sequence_create),
        reinterpret_cast<void*>(db_h::db_env_set_func_free),
        reinterpret_cast<void*>(db_h::db_env_set_func_malloc),
        reinterpret_cast<void*>(db_h::db_env_set_func_realloc),
    };
}

// A file that cannot be opened gives an empty string and no exception; EditBtreeMeta's size test
// covers that case. Binary mode keeps Windows from changing line ends.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
// A word the shell takes back byte for byte.
static std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // Within single quotes only the quote itself is special to the shell, so it is closed,
        // escaped and opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::vector<std::pair<std::string, std::string>> UtilityStats(const fs::path& file,
                                                              const std::string& name,
                                                              const std::string& password) {
    std::string command = "db5.3_stat -d " + Quoted(file.string()) +
                          (name.empty() ? "" : " -s " + Quoted(name)) +
                          (password.empty() ? "" : " -P " + Quoted(password)) + " 2>&1";
    std::vector<std::pair<std::string, std::string>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run db5.3_stat");
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // The program puts the value before the tab and its label after, and the pair turns them
        // round: "7", a tab and "pages" give {"pages", "7"}. Lines without a tab are passed over,
        // among them error messages that 2>&1 brings in.
        auto tab = text.find('\t');
        if (tab != std::string::npos) {
            rows.emplace_back(text.substr(tab + 1), text.substr(0, tab));
        }
    }
    pclose(pipe);
    return rows;
}
#endif

double PeakMemoryMiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
#else
    // The VmHWM line holds the process's largest resident size so far in KiB: 51200 gives 50. It
    // covers the whole run, not just the last step. Without that line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
    }
    return 0;
#endif
}

// Processor time of the calling thread, kernel and user together, so time spent waiting does not
// count. Two readings can be compared only when they come from the same thread.
std::chrono::nanoseconds ThreadBusyTime() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    // Joins the two 32-bit halves of the count. The sum is multiplied by 100 below, so 3 ticks are
    // 300 ns.
    const auto ticks = [](const FILETIME& t) {  // of 100 ns
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

// Starts a new lap and drops the time since the last one uncounted. The longest times and the laps
// already kept stay.
void HeldClock::Restart() {
    wall_ = std::chrono::steady_clock::now();
    busy_ = ThreadBusyTime();
}

// One reading of each clock both ends this lap and begins the next, so no time falls between them.
void HeldClock::Lap() {
    const auto wall = std::chrono::steady_clock::now();
    const auto busy = ThreadBusyTime();
    Count(wall - wall_, busy - busy_);
    wall_ = wall;
    busy_ = busy;
}

// The two longest times are kept apart and may come from different laps. Laps without measurable
// work are not stored, since they would pull down what WorkedWithin gives.
void HeldClock::Count(std::chrono::nanoseconds wall, std::chrono::nanoseconds busy) {
    longestWall = std::max(longestWall, wall);
    longestBusy = std::max(longestBusy, busy);
    if (busy > std::chrono::nanoseconds::zero()) {
        workedLaps.push_back(busy);
    }
}

// The share must lie between 0 and 1. The place is rounded down: with 11 laps and 0.95, 0.95 * 10
// = 9.5 gives index 9, the second longest. Sorting works on a copy, so the laps keep their order.
std::chrono::nanoseconds HeldClock::WorkedWithin(double share) const {
    if (workedLaps.empty()) {
        return {};
    }
    std::vector<std::chrono::nanoseconds> sorted = workedLaps;
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

std::string HeldClock::Longest() const {
    const auto ms = [](std::chrono::nanoseconds t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
    };
    return ms(longestWall) + " ms (" + ms(longestBusy) + " ms busy)";
}

// An empty string means that both limits were kept. Work is tested first, so a lap with 300 ms of
// work in 2000 ms is reported as working, not waiting. The wall limit is wider because it also
// counts time when the thread was not running.
std::string HeldClock::Overrun() const {
    using std::chrono::milliseconds;
    if (longestBusy >= milliseconds(250)) {
        return "a step worked for " + Longest();
    }
    if (longestWall >= milliseconds(1500)) {
        return "a step waited for " + Longest();
    }
    return {};
}

std::string DetailsOnAnyKernel(const std::string& details) {
#ifndef _WIN32
    // The line is taken off only where the kernel lacks something and QUILLMERE_LANDLOCK_ABI is
    // not set; with the variable set, the details come back whole.
    const bool lacking = LandlockAbi() < kLandlockNewestAbi || !SeccompFilterAvailable();
    if (lacking && std::getenv("QUILLMERE_LANDLOCK_ABI") == nullptr) {
        // Only the last line is looked at. The newline before it goes too, and details made of
        // that line alone become empty.
        const std::size_t last = details.rfind('\n');
        const std::size_t from = last == std::string::npos ? 0 : last + 1;
        const std::string_view mark = "The report program ran without: ";
        if (std::string_view(details).substr(from, mark.size()) == mark) {
            return details.substr(0, last == std::string::npos ? 0 : last);
        }
    }
#endif
    return details;
}

}  // namespace fixtures
