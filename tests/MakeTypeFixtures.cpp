// Makes one database file of each access method through the library, and a B-tree in the byte
// order the machine does not use, for the check of the installed MIME type.
#include <bit>
#include <iostream>

#include "DbFixtures.h"
#include "db_h.h"

namespace {

void Check(int code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string(what) + ": " + db_h::db_strerror(code));
    }
}

// A B-tree written in the given byte order (1234 little-endian, 4321 big-endian), or a heap,
// whose records get their ids from the library.
void Make(const std::filesystem::path& file, DBTYPE type, int lorder = 0) {
    DB* db = nullptr;
    Check(db_h::db_create(&db, nullptr, 0), "db_create");
    try {
        if (lorder != 0) {
            Check(db->set_lorder(db, lorder), "set_lorder");
        }
        Check(db->open(db, nullptr, file.string().c_str(), nullptr, type, DB_CREATE, 0644), "open");
        for (int i = 0; i < 50; ++i) {
            std::string key = "key" + std::to_string(i), value(24, 'v');
            DB_HEAP_RID rid{};
            DBT k{}, v{};
            if (type == DB_HEAP) {
                k.data = &rid;
                k.ulen = sizeof rid;
                k.flags = DB_DBT_USERMEM;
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
        Make(dir / "btree-other-order.db", DB_BTREE, bigEndianMachine ? 1234 : 4321);
        fixtures::MakeDatabase(dir / "hash.db", DB_HASH, 50);
        fixtures::MakeDatabase(dir / "recno.db", DB_RECNO, 50);
        fixtures::MakeDatabase(dir / "queue.db", DB_QUEUE, 50);
        Make(dir / "heap.db", DB_HEAP);
        fixtures::WriteBytes(dir / "random.db", fixtures::RandomBytes(8192, 12));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
