/*
 * Runs a program as a child process and judges how it ended, and looks through the session's
 * processes by name. ReportAlone has RunProgram start this same program again, then sorts the exit
 * code into an end and, for some crashes, a cause. RunProgram collects the output on a second
 * thread while the calling one watches the time limit. ExpectNoDebugger relies on Processes, which
 * matches names without regard to case.
 */
#include "SystemRuns.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>

#include "WindowsApi.h"
#include "WorkerProcess.h"

namespace system_runs {

std::wstring SelfPath() {
    return ThisProgramPath();
}

std::vector<PROCESSENTRY32W> Processes(const std::wstring& name) {
    std::vector<PROCESSENTRY32W> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return found;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
            found.push_back(entry);
        }
    }
    CloseHandle(snapshot);
    return found;
}

ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // The child inherits every inheritable handle, so the read end is taken out and stays with
    // this process alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    // CreateProcessW may write into the command line, so it needs a string of its own that can be
    // changed.
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION started = {};
    ProgramRun run;
    const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    // ReadFile sees the end of the pipe only when no write handle is left; with this copy open the
    // reader would never finish.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        run.output = "not started: " + std::to_string(GetLastError());
        return run;
    }
    // Reading during the wait keeps a child with much output from blocking on a full pipe until
    // its time runs out.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            run.output.append(buffer, got);
        }
    });
    if (WaitForSingleObject(started.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        run.exitCode = code;
    } else {
        TerminateProcess(started.hProcess, 1);
        // TerminateProcess only requests the end, so wait for it; exitCode stays empty to mark the
        // timeout.
        WaitForSingleObject(started.hProcess, INFINITE);
    }
    reader.join();
    std::erase(run.output, '\r');  // the run time's text mode
    CloseHandle(readEnd);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return run;
}

// In a copy of this program run with --alone: under Wine a stack overflow there may end the
// process without an exception code.
Alone ReportAlone(const std::filesystem::path& file, int seconds) {
    const ProgramRun run = RunProgram(SelfPath(), L"--alone \"" + Wide(file.string()) + L"\"",
                                      static_cast<DWORD>(seconds) * 1000);
    Alone alone;
    alone.said = run.output;
    if (!run.exitCode) {
        alone.end = Alone::RanOn;
    } else if (*run.exitCode != kAloneReported && *run.exitCode != kAloneFailed) {
        alone.end = Alone::Crashed;
        // Codes from here up are Windows error statuses: 0xC0000005, an access violation, gets a
        // cause, while an exit code of 3 is a crash with an empty cause.
        if (*run.exitCode >= 0xC0000000u) {
            alone.cause = CrashCause(*run.exitCode);
        }
    }
    return alone;
}

// Wine starts its debugger on a crash that no handler took.
void ExpectNoDebugger() {
    EXPECT_TRUE(Processes(L"winedbg.exe").empty()) << "the system's debugger started";
    EXPECT_TRUE(Processes(L"WerFault.exe").empty()) << "the system's crash report started";
}

}  // namespace system_runs
