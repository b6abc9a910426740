// Makes a small B-tree database through the library, for a first look with the viewer.
#include <iostream>

#include "DbFixtures.h"
#include "db_h.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample FILE\n";
        return 2;
    }
    try {
        db_h::LoadDbLibrary();
        std::filesystem::remove(argv[1]);
        fixtures::MakeBtree(argv[1], {.keys = 2500, .valueSize = 40});
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
