// The worker's tests. With --report FILE, one report through the worker found beside this
// program, each line as it comes and then the outcome on standard output (for the tests that
// copy this program elsewhere or end it as a window); on Windows, with --alone FILE, the report
// through the library in this process, ended with the crash's code if it crashes.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "Error.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "db_h.h"

#ifdef _WIN32
#include <windows.h>

#include "SystemRuns.h"

namespace {

LONG WINAPI EndWithException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--report") {
        try {
            db_h::LoadDbLibrary();
            // Each line as it comes, so that a caller sees the report running.
            class PrintingPane : public TestPane {
                void Add(const std::string& line) override {
                    std::cout << "| " << line << '\n' << std::flush;
                }
            } pane;
            ReportInWorker(argv[2], pane);
            std::cout << "reported\n" << std::flush;
        } catch (const Error& e) {
            std::cout << e.what() << '\n' << std::flush;
        }
        return 0;
    }
#ifdef _WIN32
    if (argc == 3 && std::string(argv[1]) == "--alone") {
        // The library in this process, as the window ran it before it had a worker; a crash
        // ends it with its code, without the system's debugger.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(EndWithException);
        try {
            db_h::LoadDbLibrary();
            TestPane pane;
            ReportStatistics(argv[2], pane);
            return system_runs::kAloneReported;
        } catch (const Error& e) {
            std::cout << e.what() << '\n' << std::flush;
            return system_runs::kAloneFailed;
        }
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
