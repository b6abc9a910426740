// Makes the files that kill the library in a folder, for the end-to-end test, and prints a line
// for each: its name, then after "|" how the library crashes on it on this system (empty: it
// loops).
#include <iostream>

#include "KillerFiles.h"
#include "db_h.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_killer_files FOLDER\n";
        return 2;
    }
    try {
        db_h::LoadDbLibrary();
        for (const killers::KillerFile& killer : killers::Table()) {
            const std::filesystem::path file =
                std::filesystem::path(argv[1]) / (killer.name + ".db");
            std::filesystem::remove(file);
            killer.make(file);
            std::cout << killer.name << '|' << killer.crash << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
