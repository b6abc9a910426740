// Makes a small B-tree database through the library, for a first look with the viewer; with
// --named, a file of two named B-tree databases of different sizes, one with duplicates.
#include <cstring>
#include <iostream>

#include "DbFixtures.h"
#include "db_h.h"

int main(int argc, char** argv) {
    const bool named = argc == 3 && std::strcmp(argv[1], "--named") == 0;
    if (argc != 2 && !named) {
        std::cerr << "usage: make_sample [--named] FILE\n";
        return 2;
    }
    const char* file = argv[argc - 1];
    try {
        db_h::LoadDbLibrary();
        std::filesystem::remove(file);
        if (named) {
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
