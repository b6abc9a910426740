// One report of a file, printed as the pane would show it; with --repeat N, N reports in one
// process, printing the resident memory as they go; with --peak, one report and the process's
// peak resident memory in KiB, the file's mapped pages included; with --make, the name of a
// benchmark file, made if it is not there yet.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchFiles.h"
#include "Error.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

long ResidentKiB() {
    return StatusKiB("VmRSS");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        db_h::LoadDbLibrary();
        TestPane pane;
        if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
            const std::size_t valueSize = argc == 4 ? std::stoull(argv[3]) : 24;
            std::cout << BenchFile(std::stoi(argv[2]), valueSize).string() << '\n';
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0) {
            const int count = std::stoi(argv[2]);
            for (int i = 1; i <= count; ++i) {
                ReportBtreeStats(argv[3], pane);
                if (i == 100 || i % (count / 10) == 0) {
                    std::cout << i << " reports: " << ResidentKiB() << " KiB resident\n";
                }
            }
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
            ReportBtreeStats(argv[2], pane);
            std::cout << StatusKiB("VmHWM") << '\n';
            return 0;
        }
        if (argc != 2) {
            std::cerr << "usage: report_harness FILE | --repeat N FILE | --peak FILE |"
                         " --make KEYS [VALUE_BYTES]\n";
            return 2;
        }
        ReportBtreeStats(argv[1], pane);
        for (const std::string& line : pane.lines) {
            std::puts(line.c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
