#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Error.h"
#include "FilesWin32.h"
#include "JobWin32.h"
#include "LaunchWin32.h"
#include "PipeWin32.h"
#include "Policy.h"
#include "Reaper.h"
#include "RunMessages.h"
#include "TemporaryFolderWin32.h"
#include "TokenWin32.h"
#include "WindowsApi.h"
#include "WorkerProcess.h"

namespace {

constexpr std::size_t kErrorOutputBound = 64 * 1024;
// What the worker ends with when the window ends it.
constexpr UINT kKilledExitCode = 1;

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";  // a file name holds no quote
}

}  // namespace

struct WorkerProcess::System {
    TemporaryFolder folder{RemoveFolder};  // first made, last removed: after the worker has ended
    Handle process;
    Handle job;
    bool inJob = false;
    Handle input;  // our end
    OutputPipe output, error;
};

// The program's name is in UTF-8, so that a folder of any name works; messages show it in the
// ANSI code page as the boxes do. Each step names in unconfined_ what this system refused it.
WorkerProcess::WorkerProcess(const std::string& program, const std::string& file,
                             std::chrono::milliseconds timeLimit, std::uintmax_t fileSize)
    : system_(new System) {
    std::unique_ptr<System> system(system_);
    const std::wstring wideProgram = Wide(program, CP_UTF8);
    const std::string shown = Narrow(wideProgram);
    try {
        if (!system_->folder.Make()) {
            unconfined_.push_back(windows_policy::kFolderLayer);
        }
        // Only the worker's three ends and the report's files are inheritable, and only they are
        // handed to it.
        const Handle childInput = OpenInputPipe(system_->input);
        const Handle childOutput = system_->output.Open();
        const Handle childError = system_->error.Open();
        // The file and its extent files, which the worker could not open itself: only these
        // handles of ours go with the pipes' ends, closed here once it has them.
        const ReportFiles files(file);
        system_->job = MakeWorkerJob(timeLimit, fileSize, unconfined_);
        WorkerTokens tokens = MakeWorkerTokens(unconfined_);
        const std::wstring& folder = system_->folder.Path();
        Launcher launcher(
            {wideProgram, Quoted(wideProgram) + L" --folder " + Quoted(folder) + files.Arguments(),
             wideProgram.substr(0, wideProgram.find_last_of(L"\\/") + 1), WorkerEnvironment(folder),
             childInput.Get(), childOutput.Get(), childError.Get(), files.Handles()},
            std::move(tokens));
        StartedProcess started = launcher.Start(unconfined_);
        system_->inJob =
            AssignProcessToJobObject(system_->job.Get(), started.process.Get()) != FALSE;
        // Started in a job of the window's that takes no other: out of it where that job lets
        // it go, else in that job only.
        if (!system_->inJob && OuterJobLetsGo()) {
            started.Discard(kKilledExitCode);
            started = launcher.StartOutsideJob();
            system_->inJob =
                AssignProcessToJobObject(system_->job.Get(), started.process.Get()) != FALSE;
        }
        if (!system_->inJob) {
            NameJobMissing(unconfined_);
        }
        system_->process = std::move(started.process);
        ResumeThread(started.thread.Get());
    } catch (const Error& e) {
        throw Error(WorkerNotStartedMessage(shown, e.what()));
    }
    static_cast<void>(system.release());  // ~WorkerProcess frees it from here
}

WorkerProcess::~WorkerProcess() {
    if (system_->process.Valid() && !exit_) {
        Kill();
        Wait(0);
    }
    if (!system_->process.Valid() || exit_) {
        delete system_;
        return;
    }
    // Still dying: the system may take a while to free what it held. It is waited for off the
    // window's thread, its folder removed after it, once none of it holds a file there.
    system_->input.Close();
    system_->output.Close();
    system_->error.Close();
    Reap([system = system_] {
        WaitForSingleObject(system->process.Get(), INFINITE);
        delete system;
    });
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
        if (system_->inJob) {
            TerminateJobObject(system_->job.Get(), kKilledExitCode);
        }
        TerminateProcess(system_->process.Get(), kKilledExitCode);
        // Its output is of no more use: from now on the loop waits for its exit, which may
        // come a while after the kill while the system frees what it held.
        outputEnded_ = true;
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
    std::wstring path = ThisProgramPath();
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
