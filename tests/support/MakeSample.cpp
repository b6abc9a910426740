// Makes a small B-tree database through the library, for a first look with the viewer; with
// --named, a file of two named B-tree databases of different sizes, one with duplicates; with
// --encrypted KIND, a database of that kind (btree, hash, recno, queue, heap) of 150 records
// encrypted with the bytes of standard input as its password (never on a command line).
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "DbFixtures.h"
#include "db_h.h"

int main(int argc, char** argv) {
    const bool named = argc == 3 && std::strcmp(argv[1], "--named") == 0;
    const bool encrypted = argc == 4 && std::strcmp(argv[1], "--encrypted") == 0;
    if (argc != 2 && !named && !encrypted) {
        std::cerr << "usage: make_sample [--named | --encrypted KIND] FILE\n";
        return 2;
    }
    const char* file = argv[argc - 1];
    try {
        db_h::LoadDbLibrary();
        std::filesystem::remove(file);
        if (encrypted) {
            const std::map<std::string, DBTYPE> kinds = {{"btree", DB_BTREE},
                                                         {"hash", DB_HASH},
                                                         {"recno", DB_RECNO},
                                                         {"queue", DB_QUEUE},
                                                         {"heap", DB_HEAP}};
            const std::string password{std::istreambuf_iterator<char>(std::cin),
                                       std::istreambuf_iterator<char>()};
            fixtures::MakeEncryptedDatabase(file, kinds.at(argv[2]), 150, password);
        } else if (named) {
            fixtures::MakeNamedDatabases(file,
                                         {{"customers", DB_BTREE, {.keys = 2500, .valueSize = 40}},
                                          {"orders", DB_BTREE, {.keys = 40, .dupsPerKey = 300}}});
        } else {
            fixtures::MakeBtree(file, {.keys = 2500, .valueSize = 40});
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
