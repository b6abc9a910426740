// The worker's tests; with --report FILE, one report through the worker found beside this
// program, its outcome on standard output (for the tests that copy this program elsewhere).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "Error.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "db_h.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--report") {
        try {
            db_h::LoadDbLibrary();
            TestPane pane;
            ReportInWorker(argv[2], pane);
            std::cout << "reported\n";
        } catch (const Error& e) {
            std::cout << e.what() << '\n';
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
