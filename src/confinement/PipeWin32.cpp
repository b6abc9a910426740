/*
 * Makes the pipes that join the window to its worker and reads the worker's output without
 * blocking. Open must come first: it creates the event and the pipe, and connects the worker's
 * end. Drain then keeps at most one overlapped read in flight, carried from call to call in
 * pending_, buffer_ and overlapped_, until ended_ is set. Close cancels a read that is left.
 */
#include "PipeWin32.h"

#include <algorithm>

#include "Error.h"

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

[[noreturn]] void Fail(DWORD code) {
    throw Error(SystemText(code));
}

}  // namespace

Handle OpenInputPipe(Handle& ours) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE theirs = nullptr, raw = nullptr;
    if (!CreatePipe(&theirs, &raw, &inherit, kPipeBuffer)) {
        Fail(GetLastError());
    }
    Handle childEnd(theirs);
    ours.Reset(raw);
    // Both ends were created inheritable; a worker holding a copy of the write end would never see
    // its input end.
    SetHandleInformation(raw, HANDLE_FLAG_INHERIT, 0);
    return childEnd;
}

Handle OutputPipe::Open() {
    event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_.Valid()) {
        Fail(GetLastError());
    }
    static LONG serial = 0;
    std::wstring name;
    // The first-instance flag makes creation fail on a name already in use, so each try takes a
    // new serial.
    for (int attempt = 0; attempt < 8 && !pipe_.Valid(); ++attempt) {
        name = L"\\\\.\\pipe\\quillmere-report-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(InterlockedIncrement(&serial)) + L"-" +
               std::to_wstring(GetTickCount64());
        pipe_.Reset(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            kPipeBuffer, 0, nullptr));
    }
    if (!pipe_.Valid()) {
        Fail(GetLastError());
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    Handle childEnd(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!childEnd.Valid()) {
        Fail(GetLastError());
    }
    // The one instance is taken by the worker's end: nobody else can connect to it.
    OVERLAPPED connect = {};
    connect.hEvent = event_.Get();
    if (!ConnectNamedPipe(pipe_.Get(), &connect)) {
        const DWORD error = GetLastError();
        DWORD ignored;
        if (error == ERROR_IO_PENDING) {
            // The system writes to connect, which lives on the stack, so the wait must finish
            // before this returns.
            GetOverlappedResult(pipe_.Get(), &connect, &ignored, TRUE);
        } else if (error != ERROR_PIPE_CONNECTED) {
            Fail(error);
        }
    }
    // The connection may have set the event, which from here on stands for reads alone.
    ResetEvent(event_.Get());
    return childEnd;
}

bool OutputPipe::Drain(std::string& into, std::size_t keepBound, std::size_t readBound) {
    std::size_t read = 0;
    while (!ended_ && read < readBound) {
        if (!pending_) {
            overlapped_ = {};
            overlapped_.hEvent = event_.Get();
            if (!ReadFile(pipe_.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                          &overlapped_) &&
                GetLastError() != ERROR_IO_PENDING) {
                ended_ = true;  // the worker's end closed: ERROR_BROKEN_PIPE
                break;
            }
            pending_ = true;
        }
        DWORD got = 0;
        // An unfinished read stays pending for the next call; its completion sets the event.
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
        // With keepBound 1000 and 900 bytes held, a read of 300 adds 100; the inner min keeps the
        // subtraction from wrapping when into is already longer.
        into.append(buffer_.data(),
                    std::min<std::size_t>(got, keepBound - std::min(keepBound, into.size())));
    }
    return !ended_;
}

void OutputPipe::Close() {
    if (pending_) {
        // CancelIo reaches only reads begun by the calling thread, so Close belongs on the thread
        // that drains.
        CancelIo(pipe_.Get());
        DWORD ignored;
        GetOverlappedResult(pipe_.Get(), &overlapped_, &ignored, TRUE);
        pending_ = false;
    }
    pipe_.Close();
    ended_ = true;
}
