#include <windows.h>

#include "WorkerSystem.h"

namespace {

// Ends the worker at once with the exception's code, which the window reads as its exit code:
// no crash dialog, no error report and, under Wine, no debugger started on it.
LONG WINAPI EndWithException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void EndNow(UINT code) {
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);  // not reached
}

}  // namespace

// The window's job object ends the worker with the window; here it only has to die quietly.
void GuardWorker(int, char**) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The filter runs on the thread whose stack overflowed: keep room for it.
    ULONG reserve = 64 * 1024;
    SetThreadStackGuarantee(&reserve);
    SetUnhandledExceptionFilter(EndWithException);
}

std::string ReadInput() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// The raw handle, not the run time's stream: the records' bytes go out unchanged.
void WriteOutput(std::string_view bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            EndNow(2);  // the window has gone
        }
        bytes.remove_prefix(written);
    }
}
