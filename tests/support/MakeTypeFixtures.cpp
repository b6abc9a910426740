// Makes one database file of each access method through the library, each of them again in the
// byte order the machine does not use and encrypted, and a file of named databases, for the
// checks of the MIME types.
#include <bit>
#include <cstring>
#include <iostream>

#include "DbFixtures.h"
#include "db_h.h"

namespace {

void Check(int code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string(what) + ": " + db_h::db_strerror(code));
    }
}

// A database of the type written in the given byte order (1234 little-endian, 4321
// big-endian; 0 the machine's own). Record numbers key a recno or queue database; a heap gives
// its records their ids itself.
void Make(const std::filesystem::path& file, DBTYPE type, int lorder = 0) {
    DB* db = nullptr;
    Check(db_h::db_create(&db, nullptr, 0), "db_create");
    try {
        if (lorder != 0) {
            Check(db->set_lorder(db, lorder), "set_lorder");
        }
        if (type == DB_QUEUE) {
            Check(db->set_re_len(db, 32), "set_re_len");
        }
        Check(db->open(db, nullptr, file.string().c_str(), nullptr, type, DB_CREATE, 0644), "open");
        for (int i = 0; i < 50; ++i) {
            std::string key = "key" + std::to_string(i), value(24, 'v');
            DB_HEAP_RID rid{};
            db_recno_t recno = static_cast<db_recno_t>(i + 1);
            DBT k{}, v{};
            if (type == DB_HEAP) {
                k.data = &rid;
                k.ulen = sizeof rid;
                k.flags = DB_DBT_USERMEM;
            } else if (type == DB_RECNO || type == DB_QUEUE) {
                k.data = &recno;
                k.size = sizeof recno;
            } else {
                k.data = key.data();
                k.size = static_cast<std::uint32_t>(key.size());
            }
            v.data = value.data();
            v.size = static_cast<std::uint32_t>(value.size());
            Check(db->put(db, nullptr, &k, &v, type == DB_HEAP ? DB_APPEND : 0), "put");
        }
    } catch (...) {
        db->close(db, 0);
        throw;
    }
    Check(db->close(db, 0), "close");
}

std::uint32_t Swapped(std::uint32_t v) {
    return (v >> 24) | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | (v << 24);
}

// The magic number at byte 12 of the metadata page, as the machine reads it.
std::uint32_t Magic(const std::filesystem::path& file) {
    const std::string bytes = fixtures::ReadBytes(file);
    if (bytes.size() < 16) {
        throw std::runtime_error(file.string() + ": no metadata page");
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, bytes.data() + 12, sizeof magic);
    return magic;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_type_fixtures DIRECTORY\n";
        return 2;
    }
    try {
        db_h::LoadDbLibrary();
        const std::filesystem::path dir = argv[1];
        const bool bigEndianMachine = std::endian::native == std::endian::big;
        fixtures::MakeBtree(dir / "btree.db", {.keys = 200});
        fixtures::MakeDatabase(dir / "hash.db", DB_HASH, 50);
        fixtures::MakeDatabase(dir / "recno.db", DB_RECNO, 50);
        fixtures::MakeDatabase(dir / "queue.db", DB_QUEUE, 50);
        Make(dir / "heap.db", DB_HEAP);
        fixtures::WriteBytes(dir / "random.db", fixtures::RandomBytes(8192, 12));
        fixtures::MakeNamedDatabases(dir / "named.db",
                                     {{.name = "first", .type = DB_HASH, .records = 20},
                                      {.name = "second", .type = DB_RECNO, .records = 20}});

        // A recno database shares the B-tree's magic number: only its flags tell it apart, in
        // the byte order of the file.
        struct Kind {
            const char* name;
            DBTYPE type;
            std::uint32_t magic;
        };
        const Kind kinds[] = {{"btree", DB_BTREE, DB_BTREEMAGIC},
                              {"hash", DB_HASH, DB_HASHMAGIC},
                              {"recno", DB_RECNO, DB_BTREEMAGIC},
                              {"queue", DB_QUEUE, DB_QAMMAGIC},
                              {"heap", DB_HEAP, DB_HEAPMAGIC}};
        for (const Kind& kind : kinds) {
            const auto file = dir / (std::string(kind.name) + "-other-order.db");
            Make(file, kind.type, bigEndianMachine ? 1234 : 4321);
            if (Magic(file) != Swapped(kind.magic)) {
                throw std::runtime_error(file.string() + ": not in the other byte order");
            }
            // Its metadata page keeps the magic number and the flags readable.
            fixtures::MakeEncryptedDatabase(dir / (std::string(kind.name) + "-encrypted.db"),
                                            kind.type, 20, "secret");
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
