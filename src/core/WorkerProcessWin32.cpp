#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Error.h"
#include "WorkerMessages.h"
#include "WorkerProcess.h"

namespace {

constexpr std::size_t kErrorOutputBound = 64 * 1024;
constexpr DWORD kPipeBuffer = 64 * 1024;
// What the worker ends with when the window ends it.
constexpr UINT kKilledExitCode = 1;

std::wstring Wide(const std::string& text, UINT codePage) {
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string Narrow(const std::wstring& wide, UINT codePage) {
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        length, nullptr, nullptr);
    return text;
}

std::string SystemText(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    std::string result(text, length);
    return (result.empty() ? "system error" : result) + " (code " + std::to_string(code) + ")";
}

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (Valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Our end of one of the worker's output streams: a named pipe read with overlapped reads, so
// that its event tells a window's loop when something came, and no read blocks.
class OutputPipe {
  public:
    OutputPipe() = default;
    ~OutputPipe() { Close(); }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // Makes the pipe and returns the worker's end (inheritable, plain writes).
    HANDLE Open(const std::string& program) {
        event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_.Valid()) {
            throw Error(WorkerNotStartedMessage(program, SystemText(GetLastError())));
        }
        static LONG serial = 0;
        std::wstring name;
        for (int attempt = 0; attempt < 8 && !pipe_.Valid(); ++attempt) {
            name = L"\\\\.\\pipe\\quillmere-report-" + std::to_wstring(GetCurrentProcessId()) +
                   L"-" + std::to_wstring(InterlockedIncrement(&serial)) + L"-" +
                   std::to_wstring(GetTickCount64());
            pipe_.Reset(CreateNamedPipeW(
                name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                0, kPipeBuffer, 0, nullptr));
        }
        if (!pipe_.Valid()) {
            throw Error(WorkerNotStartedMessage(program, SystemText(GetLastError())));
        }
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (childEnd == INVALID_HANDLE_VALUE) {
            throw Error(WorkerNotStartedMessage(program, SystemText(GetLastError())));
        }
        // The one instance is taken by the worker's end: nobody else can connect to it.
        OVERLAPPED connect = {};
        connect.hEvent = event_.Get();
        if (!ConnectNamedPipe(pipe_.Get(), &connect)) {
            const DWORD error = GetLastError();
            DWORD ignored;
            if (error == ERROR_IO_PENDING) {
                GetOverlappedResult(pipe_.Get(), &connect, &ignored, TRUE);
            } else if (error != ERROR_PIPE_CONNECTED) {
                CloseHandle(childEnd);
                throw Error(WorkerNotStartedMessage(program, SystemText(error)));
            }
        }
        ResetEvent(event_.Get());
        return childEnd;
    }

    // Takes what has come without waiting, reading while under readBound bytes in this call
    // (one read may pass it by its buffer); bytes beyond keepBound in into are dropped. False at
    // the end.
    bool Drain(std::string& into, std::size_t keepBound, std::size_t readBound) {
        std::size_t read = 0;
        while (!ended_ && read < readBound) {
            if (!pending_) {
                overlapped_ = {};
                overlapped_.hEvent = event_.Get();
                if (!ReadFile(pipe_.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size()),
                              nullptr, &overlapped_) &&
                    GetLastError() != ERROR_IO_PENDING) {
                    ended_ = true;  // the worker's end closed: ERROR_BROKEN_PIPE
                    break;
                }
                pending_ = true;
            }
            DWORD got = 0;
            if (!GetOverlappedResult(pipe_.Get(), &overlapped_, &got, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE) {
                    break;
                }
                pending_ = false;
                ended_ = true;
                break;
            }
            pending_ = false;
            read += got;
            into.append(buffer_.data(),
                        std::min<std::size_t>(got, keepBound - std::min(keepBound, into.size())));
        }
        return !ended_;
    }

    bool Ended() const { return ended_; }
    HANDLE Event() const { return event_.Get(); }

    // A read in flight writes into the buffer until it is cancelled and done.
    void Close() {
        if (pending_) {
            CancelIo(pipe_.Get());
            DWORD ignored;
            GetOverlappedResult(pipe_.Get(), &overlapped_, &ignored, TRUE);
            pending_ = false;
        }
        pipe_.Close();
        ended_ = true;
    }

  private:
    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_ = {};
    std::array<char, 16384> buffer_;
    bool pending_ = false;
    bool ended_ = false;
};

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";  // a file name holds no quote
}

}  // namespace

struct WorkerProcess::System {
    Handle process;
    Handle job;
    Handle input;  // our end
    OutputPipe output, error;
};

// The program's name is in UTF-8, so that a folder of any name works; messages show it in the
// ANSI code page as the boxes do.
WorkerProcess::WorkerProcess(const std::string& program) : system_(new System) {
    std::unique_ptr<System> system(system_);
    const std::wstring wideProgram = Wide(program, CP_UTF8);
    const std::string shown = Narrow(wideProgram, CP_ACP);
    auto fail = [&](DWORD code) { throw Error(WorkerNotStartedMessage(shown, SystemText(code))); };

    // Only the worker's three ends are inheritable, and only they are handed to it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childInputRaw = nullptr, inputRaw = nullptr;
    if (!CreatePipe(&childInputRaw, &inputRaw, &inherit, kPipeBuffer)) {
        fail(GetLastError());
    }
    Handle childInput(childInputRaw);
    system_->input.Reset(inputRaw);
    SetHandleInformation(inputRaw, HANDLE_FLAG_INHERIT, 0);
    Handle childOutput(system_->output.Open(shown));
    Handle childError(system_->error.Open(shown));

    // The job ends the worker when the window's process ends, however it ends: its handle is
    // the window's alone and closes with it.
    system_->job.Reset(CreateJobObjectW(nullptr, nullptr));
    if (!system_->job.Valid()) {
        fail(GetLastError());
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(system_->job.Get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        // The one limit that matters, where the others are not known.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(system_->job.Get(), JobObjectExtendedLimitInformation,
                                     &limits, sizeof limits)) {
            fail(GetLastError());
        }
    }

    HANDLE inherited[] = {childInput.Get(), childOutput.Get(), childError.Get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> listMemory(new char[size]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        fail(GetLastError());
    }
    const struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } listGuard{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        fail(GetLastError());
    }

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput.Get();
    startup.StartupInfo.hStdOutput = childOutput.Get();
    startup.StartupInfo.hStdError = childError.Get();
    startup.lpAttributeList = list;
    std::wstring commandLine = Quoted(wideProgram);
    PROCESS_INFORMATION started = {};
    // Suspended until it is in the job, so that it runs no instruction outside it.
    if (!CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED |
                            EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
        fail(GetLastError());
    }
    system_->process.Reset(started.hProcess);
    Handle thread(started.hThread);
    if (!AssignProcessToJobObject(system_->job.Get(), started.hProcess)) {
        const DWORD error = GetLastError();
        TerminateProcess(started.hProcess, kKilledExitCode);
        WaitForSingleObject(started.hProcess, INFINITE);
        fail(error);
    }
    ResumeThread(started.hThread);
    system.release();
}

WorkerProcess::~WorkerProcess() {
    if (system_->process.Valid() && !exit_) {
        Kill();
        Wait(-1);
    }
    delete system_;
}

void WorkerProcess::SendAndClose(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
        if (!WriteFile(system_->input.Get(), p, chunk, &written, nullptr) || written == 0) {
            break;  // the worker has gone
        }
        p += written;
        left -= written;
    }
    system_->input.Close();
}

std::string WorkerProcess::Read(int waitMs, std::size_t maxBytes) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const auto take = [&] {
        system_->error.Drain(errorOutput_, kErrorOutputBound, kErrorOutputBound);
        outputEnded_ = !system_->output.Drain(bytes, std::string::npos, maxBytes - bytes.size());
    };
    for (;;) {
        take();
        if (!bytes.empty() || outputEnded_) {
            break;
        }
        DWORD timeout = INFINITE;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            timeout = static_cast<DWORD>(left.count());
        }
        HANDLE events[] = {system_->output.Event(), system_->error.Event()};
        const DWORD count = system_->error.Ended() ? 1 : 2;
        if (WaitForMultipleObjects(count, events, FALSE, timeout) == WAIT_TIMEOUT) {
            take();
            break;
        }
    }
    return bytes;
}

void WorkerProcess::Kill() {
    if (system_->process.Valid() && !exit_) {
        TerminateProcess(system_->process.Get(), kKilledExitCode);
    }
}

std::optional<WorkerProcess::Exit> WorkerProcess::Wait(int waitMs) {
    if (exit_ || !system_->process.Valid()) {
        return exit_;
    }
    if (WaitForSingleObject(system_->process.Get(),
                            waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(system_->process.Get(), &code);
    // An exception that ended it leaves its code, an error status, as the exit code.
    exit_ = Exit{code >= 0xC0000000u, code};
    return exit_;
}

std::intptr_t WorkerProcess::WaitHandle() const {
    // At the output's end its event may stay set: the process's handle is set once it exits.
    return reinterpret_cast<std::intptr_t>(outputEnded_ ? system_->process.Get()
                                                        : system_->output.Event());
}

// In UTF-8, as WorkerProcess takes it.
std::string WorkerProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"quillmere-report.exe";
    return Narrow(path, CP_UTF8);
}

std::string CrashCause(std::uint32_t code) {
    switch (code) {
        case 0xC0000005:  // EXCEPTION_ACCESS_VIOLATION
            return "an access violation";
        case 0xC00000FD:  // EXCEPTION_STACK_OVERFLOW
            return "a stack overflow";
        case 0xC0000006:  // EXCEPTION_IN_PAGE_ERROR: a mapped file's page could not be read
            return "an in-page error";
        case 0xC000001D:  // EXCEPTION_ILLEGAL_INSTRUCTION
            return "an illegal instruction";
        case 0xC0000094:  // EXCEPTION_INT_DIVIDE_BY_ZERO
            return "a division by zero";
        case 0xC0000409:  // a fast fail: the run time's abort, or a stack buffer overrun it found
            return "an abort";
        case 0xC0000374:  // STATUS_HEAP_CORRUPTION
            return "a heap corruption";
        default:
            break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
    return text;
}
