#pragma once

// What the worker's tests need of the system they run on: the library run on a file in a
// process of its own, and what a crash may leave behind; on Windows, this test program run
// again and the session's processes.
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>

#include "UnderWine.h"

#include <optional>
#include <vector>
#endif

namespace system_runs {

// How the library alone ended on a file, run as the window ran it before it had a worker.
struct Alone {
    enum End { Returned, Crashed, RanOn } end = Returned;
    std::string cause;  // the crash as the box names it, where Windows's exit code tells it
    std::string said;   // what the run printed, for a failure's message
};
Alone ReportAlone(const std::filesystem::path& file, int seconds);

// No crash left the system's debugger or crash report behind.
void ExpectNoDebugger();

#ifdef _WIN32
// How this program ends with --alone FILE when the library returns.
constexpr DWORD kAloneReported = 10, kAloneFailed = 11;

std::wstring SelfPath();

// The processes of this Wine or Windows session running the program of that name.
std::vector<PROCESSENTRY32W> Processes(const std::wstring& name);

// A program run with the arguments: its exit code (none when it ran past the time and was
// ended) and its standard output and error.
struct ProgramRun {
    std::optional<DWORD> exitCode;
    std::string output;
};
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs);

using ::UnderWine;
#endif

}  // namespace system_runs
