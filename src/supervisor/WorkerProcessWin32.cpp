#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Error.h"
#include "Reaper.h"
#include "RunMessages.h"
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
    HANDLE Release() {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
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

// A folder of the user's temporary folder, made for one report and labelled low, so that the
// worker, at low integrity, may write there (the verifier's temporary file) and nowhere else;
// removed with whatever the worker left in it, many files off the window's thread.
class TempFolder {
  public:
    TempFolder() = default;
    ~TempFolder() { RemoveFolder(std::filesystem::path(path_)); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when the folder could be made but not labelled low.
    bool Make(const std::string& shown) {
        wchar_t base[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, base);
        if (length == 0 || length > MAX_PATH) {
            throw Error(WorkerNotStartedMessage(shown, SystemText(GetLastError())));
        }
        // The library takes the folder in the ANSI code page: a user's name outside it is
        // passed by the folder's short name.
        if (Wide(Narrow(std::wstring(base, length), CP_ACP), CP_ACP) !=
            std::wstring(base, length)) {
            wchar_t shortBase[MAX_PATH + 1];
            const DWORD shortLength = GetShortPathNameW(base, shortBase, MAX_PATH + 1);
            if (shortLength > 0 && shortLength <= MAX_PATH) {
                std::copy(shortBase, shortBase + shortLength + 1, base);
                length = shortLength;
            }
        }
        // Low integrity may write into it and into what it holds; the rest of its security is
        // the user's temporary folder's.
        PSECURITY_DESCRIPTOR low = nullptr;
        bool labelled = ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"S:(ML;OICI;NW;;;LW)", SDDL_REVISION_1, &low, nullptr);
        SECURITY_ATTRIBUTES security = {sizeof security, low, FALSE};
        static LONG serial = 0;
        DWORD error = ERROR_ALREADY_EXISTS;
        for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
            const std::wstring path = std::wstring(base, length) + L"quillmere-report-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(InterlockedIncrement(&serial)) + L"-" +
                                      std::to_wstring(GetTickCount64());
            if (CreateDirectoryW(path.c_str(), labelled ? &security : nullptr)) {
                path_ = path;
            } else {
                error = GetLastError();
                // A system that takes no label: the folder as the user's others.
                labelled = labelled && error == ERROR_ALREADY_EXISTS;
            }
        }
        if (low != nullptr) {
            LocalFree(low);
        }
        if (path_.empty()) {
            throw Error(WorkerNotStartedMessage(shown, SystemText(error)));
        }
        return labelled;
    }

    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// The token's privileges but the one to pass through folders.
std::vector<LUID_AND_ATTRIBUTES> HeldPrivileges(HANDLE token) {
    std::vector<LUID_AND_ATTRIBUTES> held;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    LUID passThrough = {};
    if (size == 0 || !LookupPrivilegeValueW(nullptr, L"SeChangeNotifyPrivilege", &passThrough) ||
        !GetTokenInformation(token, TokenPrivileges, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        return held;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID luid = privileges->Privileges[i].Luid;
        if (luid.LowPart != passThrough.LowPart || luid.HighPart != passThrough.HighPart) {
            held.push_back({luid, 0});
        }
    }
    return held;
}

// A token for the worker: the window's own without its privileges (the one that every token
// keeps, to pass through folders, excepted) and with the administrators' group for denial
// only, at low integrity, so that it may write nothing of the user's and open no process of
// theirs. What could not be done is named; none when not even the privileges could be taken.
HANDLE WorkerToken(std::vector<std::string>& unconfined) {
    Handle own, restricted;
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(),
                         TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY |
                             TOKEN_ADJUST_DEFAULT,
                         &raw)) {
        own.Reset(raw);
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                     DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                     &administrators)) {
            SID_AND_ATTRIBUTES disabled = {administrators, 0};
            // Each privilege also named, for systems that take the flag but not its meaning.
            std::vector<LUID_AND_ATTRIBUTES> privileges = HeldPrivileges(own.Get());
            raw = nullptr;
            if (CreateRestrictedToken(own.Get(), DISABLE_MAX_PRIVILEGE, 1, &disabled,
                                      static_cast<DWORD>(privileges.size()), privileges.data(),
                                      0, nullptr, &raw)) {
                restricted.Reset(raw);
            }
            FreeSid(administrators);
        }
    }
    if (!restricted.Valid()) {
        unconfined.push_back("a restricted token");
        unconfined.push_back("low integrity");
        return nullptr;
    }
    SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    bool lowered = false;
    if (AllocateAndInitializeSid(&mandatory, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0,
                                 &low)) {
        TOKEN_MANDATORY_LABEL label = {{low, SE_GROUP_INTEGRITY}};
        lowered = SetTokenInformation(restricted.Get(), TokenIntegrityLevel, &label,
                                      sizeof label + GetLengthSid(low));
        FreeSid(low);
    }
    if (!lowered) {
        unconfined.push_back("low integrity");
    }
    return restricted.Release();
}

}  // namespace

struct WorkerProcess::System {
    TempFolder folder;  // first made, last removed: after the worker has ended
    Handle process;
    Handle job;
    bool inJob = false;
    Handle input;  // our end
    OutputPipe output, error;
};

namespace {

// The job's limits, each named for when the system refuses it.
struct JobLayer {
    DWORD flag;
    const char* name;
};
constexpr JobLayer kJobLayers[] = {
    {JOB_OBJECT_LIMIT_ACTIVE_PROCESS, "the job's one-process limit"},
    {JOB_OBJECT_LIMIT_PROCESS_MEMORY, "the job's memory limit"},
    {JOB_OBJECT_LIMIT_PROCESS_TIME, "the job's processor-time limit"},
};

// The process mitigation policies that fit a worker that loads one library from the
// program's folder and makes no window: images only from the disk's own files, not from a
// share nor written at low integrity, system libraries from the system's folder, no
// extension points (hooks, the system's list of libraries loaded into every process), no
// fonts but the system's, heap corruption fatal, addresses randomised from the bottom.
constexpr DWORD64 kMitigations =
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_FONT_DISABLE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_HEAP_TERMINATE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_BOTTOM_UP_ASLR_ALWAYS_ON |
    (sizeof(void*) == 4 ? PROCESS_CREATION_MITIGATION_POLICY_DEP_ENABLE |
                              PROCESS_CREATION_MITIGATION_POLICY_SEHOP_ENABLE
                        : 0);
constexpr DWORD kChildPolicy = PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;

// The commit a report may make: its map's file pages are not counted, its copies of them are;
// a 32-bit worker maps 256 MiB at most.
SIZE_T MemoryLimit(std::uintmax_t fileSize) {
    constexpr std::uintmax_t kMapBound =
        sizeof(void*) == 4 ? std::uintmax_t{256} << 20 : std::uintmax_t{1} << 32;
    return static_cast<SIZE_T>(std::min(fileSize, kMapBound) + (std::uintmax_t{1} << 30));
}

// What the C run time and the library need: the system's folder, and the temporary folder.
std::wstring WorkerEnvironment(const std::wstring& temp) {
    std::wstring block;
    wchar_t root[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) {
        block += L"SystemRoot=" + std::wstring(root, length) + L'\0';
    }
    block += L"TEMP=" + temp + L'\0';
    block += L"TMP=" + temp + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

// The program's name is in UTF-8, so that a folder of any name works; messages show it in the
// ANSI code page as the boxes do.
WorkerProcess::WorkerProcess(const std::string& program, std::chrono::milliseconds timeLimit,
                             std::uintmax_t fileSize)
    : system_(new System) {
    std::unique_ptr<System> system(system_);
    const std::wstring wideProgram = Wide(program, CP_UTF8);
    const std::string shown = Narrow(wideProgram, CP_ACP);
    auto fail = [&](DWORD code) { throw Error(WorkerNotStartedMessage(shown, SystemText(code))); };

    if (!system_->folder.Make(shown)) {
        unconfined_.push_back("a low-integrity temporary folder");
    }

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
    // the window's alone and closes with it. It holds one process, bounds its memory and its
    // processor time, and keeps it from the desktop. A limit the system refuses is named and
    // the others kept.
    system_->job.Reset(CreateJobObjectW(nullptr, nullptr));
    if (!system_->job.Valid()) {
        fail(GetLastError());
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = MemoryLimit(fileSize);
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        static_cast<LONGLONG>(std::max<long long>(timeLimit.count(), 1)) * 10000;
    auto setLimits = [&](DWORD flags) {
        limits.BasicLimitInformation.LimitFlags = flags;
        return SetInformationJobObject(system_->job.Get(), JobObjectExtendedLimitInformation,
                                       &limits, sizeof limits) != FALSE;
    };
    DWORD flags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    DWORD all = flags;
    for (const JobLayer& layer : kJobLayers) {
        all |= layer.flag;
    }
    if (!setLimits(all)) {
        if (!setLimits(flags)) {
            // The worker's own handler ends it quietly on a crash too.
            flags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!setLimits(flags)) {
                fail(GetLastError());
            }
        }
        for (const JobLayer& layer : kJobLayers) {
            if (setLimits(flags | layer.flag)) {
                flags |= layer.flag;
            } else {
                unconfined_.push_back(layer.name);
            }
        }
        setLimits(flags);
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS desktop = {JOB_OBJECT_UILIMIT_ALL};
    if (!SetInformationJobObject(system_->job.Get(), JobObjectBasicUIRestrictions, &desktop,
                                 sizeof desktop)) {
        unconfined_.push_back("the job's desktop limits");
    }

    Handle token(WorkerToken(unconfined_));
    const std::wstring environment = WorkerEnvironment(system_->folder.Path());
    const std::wstring programFolder = wideProgram.substr(0, wideProgram.find_last_of(L"\\/") + 1);

    HANDLE inherited[] = {childInput.Get(), childOutput.Get(), childError.Get()};
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput.Get();
    startup.StartupInfo.hStdOutput = childOutput.Get();
    startup.StartupInfo.hStdError = childError.Get();
    std::wstring commandLine =
        Quoted(wideProgram) + L" --folder " + Quoted(system_->folder.Path());
    PROCESS_INFORMATION started = {};

    // Starts it suspended, until it is in the job, so that it runs no instruction outside it;
    // policies that an older system does not know are left out, and named.
    bool policies = true, breakaway = false;
    auto create = [&]() -> DWORD {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 3, 0, &size);
        std::unique_ptr<char[]> listMemory(new char[size]);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
        if (!InitializeProcThreadAttributeList(list, 3, 0, &size)) {
            return GetLastError();
        }
        const struct ListGuard {
            LPPROC_THREAD_ATTRIBUTE_LIST list;
            ~ListGuard() { DeleteProcThreadAttributeList(list); }
        } listGuard{list};
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                       sizeof inherited, nullptr, nullptr)) {
            return GetLastError();
        }
        DWORD64 mitigations = kMitigations;
        DWORD childPolicy = kChildPolicy;
        if (policies &&
            (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                        &mitigations, sizeof mitigations, nullptr, nullptr) ||
             !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY,
                                        &childPolicy, sizeof childPolicy, nullptr, nullptr))) {
            return ERROR_NOT_SUPPORTED;
        }
        startup.lpAttributeList = list;
        const DWORD creation = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                               EXTENDED_STARTUPINFO_PRESENT |
                               (breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0);
        void* block = const_cast<wchar_t*>(environment.c_str());
        const BOOL done =
            token.Valid()
                ? CreateProcessAsUserW(token.Get(), wideProgram.c_str(), commandLine.data(),
                                       nullptr, nullptr, TRUE, creation, block,
                                       programFolder.c_str(), &startup.StartupInfo, &started)
                : CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 creation, block, programFolder.c_str(), &startup.StartupInfo,
                                 &started);
        return done ? ERROR_SUCCESS : GetLastError();
    };
    DWORD error = create();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
        policies = false;
        error = create();
        if (error == ERROR_SUCCESS) {
            unconfined_.push_back("the process mitigation policies");
        }
    }
    // A system that will not start a process on the restricted token: the window's own.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        token.Valid()) {
        token.Close();
        error = create();
        if (error == ERROR_SUCCESS) {
            for (const char* layer : {"a restricted token", "low integrity"}) {
                if (std::find(unconfined_.begin(), unconfined_.end(), layer) == unconfined_.end()) {
                    unconfined_.push_back(layer);
                }
            }
        }
    }
    if (error != ERROR_SUCCESS) {
        fail(error);
    }
    system_->process.Reset(started.hProcess);
    Handle thread(started.hThread);
    auto discard = [&] {
        TerminateProcess(started.hProcess, kKilledExitCode);
        WaitForSingleObject(started.hProcess, INFINITE);
        system_->process.Close();
        thread.Close();
    };
    system_->inJob = AssignProcessToJobObject(system_->job.Get(), started.hProcess) != FALSE;
    if (!system_->inJob) {
        // Started in a job of the window's that takes no other: out of it where that job lets
        // it go, else in that job only.
        JOBOBJECT_BASIC_LIMIT_INFORMATION outer = {};
        if (QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &outer,
                                      sizeof outer, nullptr) &&
            (outer.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0) {
            discard();
            breakaway = true;
            error = create();
            if (error != ERROR_SUCCESS) {
                fail(error);
            }
            system_->process.Reset(started.hProcess);
            thread.Reset(started.hThread);
            system_->inJob =
                AssignProcessToJobObject(system_->job.Get(), started.hProcess) != FALSE;
        }
        if (!system_->inJob) {
            unconfined_.erase(std::remove_if(unconfined_.begin(), unconfined_.end(),
                                             [](const std::string& layer) {
                                                 return layer.rfind("the job's", 0) == 0;
                                             }),
                              unconfined_.end());
            unconfined_.push_back("a job of its own (one process, memory, processor-time and "
                                  "desktop limits, its end with the window)");
        }
    }
    ResumeThread(thread.Get());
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
