#include <windows.h>

#include <csignal>
#include <cstring>

#include "HandedFilesWin32.h"
#include "Policy.h"
#include "SignedImagesWin32.h"
#include "Statistics.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// The report's own folder, the only one it may write in, as the window names it.
std::string privateFolder;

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

// The run time's abort (also std::terminate's) would exit with code 3 like a plain exit; it ends
// with the fast-fail code instead, as the system's own newer run time does, so that the window
// names it.
void EndWithAbort(int) {
    EndNow(0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN, the code of every fast fail
}

// Under Wine a stack overflow that leaves no room to raise the exception ends the overflowing
// thread alone, and no handler runs: the process would then end with the code of its last
// thread, as if nothing had gone wrong. The main thread ends alone in no other way (a normal
// exit ends this thread first), so its end here is that overflow.
DWORD WINAPI WatchMainThread(void* mainThread) {
    WaitForSingleObject(static_cast<HANDLE>(mainThread), INFINITE);
    EndNow(0xC00000FD);  // STATUS_STACK_OVERFLOW
}

}  // namespace

// The window's job object ends the worker with the window; here it only has to die quietly.
void GuardWorker(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0) {
            privateFolder = argv[i + 1];
        }
    }
    TakeHandedFiles(argc, argv);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The filter runs on the thread whose stack overflowed: keep room for it.
    ULONG reserve = 64 * 1024;
    SetThreadStackGuarantee(&reserve);
    SetUnhandledExceptionFilter(EndWithException);
    std::signal(SIGABRT, EndWithAbort);
    HANDLE mainThread = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                        SYNCHRONIZE, FALSE, 0)) {
        CloseHandle(CreateThread(nullptr, 64 * 1024, WatchMainThread, mainThread,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    }
}

bool ReadInput(Secret& input, std::size_t maxBytes) {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    input = Secret(maxBytes);
    char buffer[4096];
    bool whole = true;
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        whole = whole && input.Append({buffer, got});
    }
    SecureZeroMemory(buffer, sizeof buffer);
    return whole;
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

// The window started it restricted, at low integrity, in its job and with the policies that
// can be set at a start, its first thread impersonating the start token. Once the library is
// loaded, no image but the system's own signed ones may follow it: nothing planted beside the
// file or the program is loaded later. Its file calls are pointed at the handles the window
// handed, and the start token is dropped: from then on its token opens nothing by name.
bool RunsWithout(const std::string&) {
    return true;
}

std::vector<std::string> ConfineWorker(const std::string& path) {
    std::vector<std::string> unconfined;
    NameHandedFiles(path, privateFolder);
    if (db_h::DbLibHandle != nullptr && !AnswerLibraryFileCalls()) {
        unconfined.push_back(windows_policy::kHandedFilesLayer);
    }
    if (!AllowOnlySystemSignedImages()) {
        unconfined.push_back(windows_policy::kSignedImagesLayer);
    }
    // Last: what the steps before open, they open as the start token.
    if (!RevertToSelf()) {
        unconfined.push_back(windows_policy::kRestrictingLayer);
    }
    return unconfined;
}

std::string TemporaryFolder() {
    return privateFolder;
}

// Through the handle the window handed, from the file's start: the worker opens nothing by name.
std::size_t ReadFileStart(const std::string&, char* bytes, std::size_t size) {
    OVERLAPPED at = {};
    DWORD got = 0;
    const HANDLE file = HandedFile();
    if (file == nullptr || !ReadFile(file, bytes, static_cast<DWORD>(size), &got, &at)) {
        got = 0;
    }
    return got;
}

// Of the handle the window handed, as ReadFileStart.
std::uint64_t ReportFileSize(const std::string&) {
    const HANDLE file = HandedFile();
    LARGE_INTEGER size = {};
    if (file == nullptr || GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
        size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::vector<std::uint32_t> ReadableExtentFiles(const std::string& path) {
    return ExtentFilesBeside(path);
}
