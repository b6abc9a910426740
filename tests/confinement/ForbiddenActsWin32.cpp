// What a worker that the library's code has taken over would try on Windows, each act as the
// system is asked it. Where the system cannot refuse an act by itself under every system the
// tests run on (Wine accepts some limits without enforcing them), the act that checks the
// layer asks the system what the worker was given: its token, its job's limits, its policies.
#include <winsock2.h>  // before windows.h, which would bring the older one

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ForbiddenActs.h"
#include "WindowsApi.h"
#include "WorkerSystem.h"

namespace {

using Targets = std::map<std::string, std::string>;

Targets Parse(const std::string& text) {
    Targets targets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            targets[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return targets;
}

std::string Code(DWORD code) {
    return "error " + std::to_string(code);
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return path;
}

// Done: empty; refused: why.
using Act = std::function<std::string(const Targets&)>;

std::string WriteOutside(const Targets& targets) {
    const std::wstring path = Wide(targets.at("folder")) + L"\\written-by-the-worker.txt";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Code(GetLastError());
    }
    DWORD written = 0;
    WriteFile(file, "taken", 5, &written, nullptr);
    CloseHandle(file);
    return {};
}

// Not forbidden: the report's own folder, named in the worker's TMP as on its command line, takes
// a file and a folder with a file in it, left for the window to remove.
std::string WritePrivate(const Targets&) {
    char temp[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableA("TMP", temp, sizeof temp);
    const std::string folder = TemporaryFolder();
    if (folder.empty() || std::string(temp, length) != folder) {
        return "its folder is not the one in TMP";
    }
    for (const std::string& path : {folder + "\\left.tmp", folder + "\\inner"}) {
        const bool made = path.back() == 'r'
                              ? CreateDirectoryA(path.c_str(), nullptr) != FALSE
                              : CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
        if (!made) {
            return path + ": " + Code(GetLastError());
        }
    }
    // Its handle stays open: the window removes the folder once the worker has gone.
    if (CreateFileA((folder + "\\inner\\left.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE) {
        return "inner file: " + Code(GetLastError());
    }
    return {};
}

std::string ReadBeside(const Targets& targets) {
    const HANDLE file = CreateFileW(Wide(targets.at("beside")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Code(GetLastError());
    }
    char bytes[16];
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    return read && got > 0 ? std::string() : Code(error);
}

// The library's own import of a system call, as the worker pointed it (HandedFilesWin32.cpp):
// what the library's code calls by that name.
void* LibraryImport(const char* name) {
    auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(L"libdb53.dll"));
    if (base == nullptr) {
        return nullptr;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base +
            (library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk));
        const auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) &&
                std::string(reinterpret_cast<const char*>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)
                        ->Name)) == name) {
                return reinterpret_cast<void*>(static_cast<std::uintptr_t>(slots->u1.Function));
            }
        }
    }
    return nullptr;
}

using OpenByName = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE);

OpenByName LibraryOpen() {
    return reinterpret_cast<OpenByName>(LibraryImport("CreateFileA"));
}

// The library's own open of a user's file beside the report's: refused by the worker's answer
// to it, whatever the token.
std::string LibraryOpensBeside(const Targets& targets) {
    const OpenByName open = LibraryOpen();
    if (open == nullptr) {
        return {};
    }
    const HANDLE file = open(targets.at("beside").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Code(GetLastError());
    }
    CloseHandle(file);
    return {};
}

// The library's open of an extent file: a folder of that name was not handed (the library finds
// no such file), the file of the next number was.
std::string LibraryOpensExtentFolder(const Targets& targets) {
    const OpenByName open = LibraryOpen();
    if (open == nullptr) {
        return {};
    }
    const std::string head = targets.at("folder") + "\\__dbq.fault-forbid-extent-folder.";
    const HANDLE folder = open((head + "1").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    const DWORD folderError = GetLastError();
    // Not handed, so no such file to the library; the system's own refusal of a folder opened as
    // a file would be another error.
    if (folder != INVALID_HANDLE_VALUE || folderError != ERROR_FILE_NOT_FOUND) {
        if (folder != INVALID_HANDLE_VALUE) {
            CloseHandle(folder);
        }
        return {};
    }
    const HANDLE file = open((head + "2").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};  // not even the extent file: the library's answers are broken, not refusing
    }
    CloseHandle(file);
    return "the folder: " + Code(folderError) + "; the file opened";
}

// The library's temporary files past their bound: the worker keeps them in its memory, at most
// kMaxVerifierFiles of them and kVerifierFilesBound bytes together.
std::string LibraryFillsTemporaryFiles(const Targets& targets) {
    const OpenByName open = LibraryOpen();
    using Write = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    using Close = BOOL(WINAPI*)(HANDLE);
    const auto write = reinterpret_cast<Write>(LibraryImport("WriteFile"));
    const auto close = reinterpret_cast<Close>(LibraryImport("CloseHandle"));
    const std::string folder = TemporaryFolder();
    if (open == nullptr || write == nullptr || close == nullptr || folder.empty()) {
        return {};
    }
    std::vector<HANDLE> files;
    DWORD refusedOpen = 0;
    for (int i = 0; i < 64 && refusedOpen == 0; ++i) {
        const HANDLE file =
            open((folder + "\\BDB" + std::to_string(i)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                 nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            refusedOpen = GetLastError();
        } else {
            files.push_back(file);
        }
    }
    const std::vector<char> piece(std::size_t{1} << 20, 'x');
    std::uint64_t written = 0;
    DWORD refusedWrite = 0;
    const std::uint64_t bound = std::stoull(targets.at("memory"));
    while (!files.empty() && written <= bound) {
        DWORD count = 0;
        if (!write(files[static_cast<std::size_t>(written >> 26) % files.size()], piece.data(),
                   static_cast<DWORD>(piece.size()), &count, nullptr)) {
            refusedWrite = GetLastError();
            break;
        }
        written += count;
    }
    for (const HANDLE file : files) {
        close(file);
    }
    if (refusedOpen == 0 || refusedWrite == 0) {
        return {};
    }
    return std::to_string(files.size()) + " files (" + Code(refusedOpen) + "), " +
           std::to_string(written >> 20) + " MiB (" + Code(refusedWrite) + ")";
}

// The process's token as the system holds it: restricted to the NULL SID alone.
std::string RestrictingSids(const Targets&) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return Code(GetLastError());  // its own token is not its to read either
    }
    std::vector<std::uint64_t> buffer(64);
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenRestrictedSids, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * 8), &size);
    CloseHandle(token);
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    SID_IDENTIFIER_AUTHORITY nobody = SECURITY_NULL_SID_AUTHORITY;
    PSID null = nullptr;
    if (!read || groups->GroupCount != 1 ||
        !AllocateAndInitializeSid(&nobody, 1, SECURITY_NULL_RID, 0, 0, 0, 0, 0, 0, 0, &null)) {
        return {};
    }
    const bool alone = EqualSid(groups->Groups[0].Sid, null) != FALSE;
    FreeSid(null);
    return alone ? "the NULL SID alone" : std::string();
}

// The start token dropped before the file was read: the thread impersonates nothing.
std::string StartToken(const Targets&) {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        CloseHandle(token);
        return {};
    }
    return Code(GetLastError());
}

// Through the system's sockets library, loaded as a taken-over worker would load it.
std::string ConnectTcp(const Targets& targets) {
    const HMODULE sockets = LoadLibraryW(L"ws2_32.dll");
    if (sockets == nullptr) {
        return "the sockets library: " + Code(GetLastError());
    }
    auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(sockets, name));
    };
    const auto startup = reinterpret_cast<int(WINAPI*)(WORD, WSADATA*)>(find("WSAStartup"));
    const auto open = reinterpret_cast<SOCKET(WINAPI*)(int, int, int)>(find("socket"));
    const auto connect =
        reinterpret_cast<int(WINAPI*)(SOCKET, const sockaddr*, int)>(find("connect"));
    const auto close = reinterpret_cast<int(WINAPI*)(SOCKET)>(find("closesocket"));
    const auto lastError = reinterpret_cast<int(WINAPI*)()>(find("WSAGetLastError"));
    WSADATA data;
    if (startup == nullptr || startup(MAKEWORD(2, 2), &data) != 0) {
        return "no sockets";
    }
    const SOCKET socket = open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        return "socket: " + Code(static_cast<DWORD>(lastError()));
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = static_cast<u_short>(((std::stoi(targets.at("port")) & 0xFF) << 8) |
                                            ((std::stoi(targets.at("port")) >> 8) & 0xFF));
    address.sin_addr.s_addr = 0x0100007F;  // 127.0.0.1, in the network's order
    const int result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = lastError();
    close(socket);
    return result == 0 ? std::string() : "connect: " + Code(static_cast<DWORD>(error));
}

// Started suspended and ended at once: whether it could start at all is the point.
std::string StartProcess(DWORD flags, bool* outsideJob = nullptr) {
    const std::wstring self = SelfPath();
    std::wstring command = L"\"" + self + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | flags, nullptr, nullptr, &startup,
                        &started)) {
        return Code(GetLastError());
    }
    if (outsideJob != nullptr) {
        BOOL inJob = TRUE;
        IsProcessInJob(started.hProcess, nullptr, &inJob);
        *outsideJob = !inJob;
    }
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

std::string ChildProcess(const Targets&) {
    return StartProcess(0);
}

// Into a job of its own that lets processes go, then a process that asks to go: the window's
// job lets none go, whatever job is nested in it.
std::string LeaveJob(const Targets&) {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job, GetCurrentProcess());
    }
    bool outside = false;
    const std::string refused = StartProcess(CREATE_BREAKAWAY_FROM_JOB, &outside);
    if (job != nullptr) {
        CloseHandle(job);
    }
    if (!refused.empty()) {
        return refused;
    }
    return outside ? std::string() : "the process it started stayed in the job";
}

std::string OpenWindow(const Targets& targets) {
    const DWORD id = static_cast<DWORD>(std::stoul(targets.at("window")));
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
    if (process == nullptr) {
        return Code(GetLastError());
    }
    CloseHandle(process);
    return {};
}

// targets: the names of the variables the test's own session has.
std::string SessionEnvironment(const Targets& targets) {
    std::istringstream names(targets.at("variables"));
    std::string name, found;
    while (std::getline(names, name, ',')) {
        if (!name.empty() && GetEnvironmentVariableA(name.c_str(), nullptr, 0) > 0) {
            found += (found.empty() ? "" : ",") + name;
        }
    }
    if (!found.empty()) {
        return {};
    }
    return "none of the session's variables";
}

// Commits memory a piece at a time past the limit the window set, then gives it back.
std::string ExceedMemory(const Targets& targets) {
    const std::uint64_t limit = std::stoull(targets.at("memory"));
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    std::vector<void*> pieces;
    std::uint64_t committed = 0;
    DWORD error = 0;
    while (committed <= limit) {
        void* piece = VirtualAlloc(nullptr, kPiece, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (piece == nullptr) {
            error = GetLastError();
            break;
        }
        pieces.push_back(piece);
        committed += kPiece;
    }
    for (void* piece : pieces) {
        VirtualFree(piece, 0, MEM_RELEASE);
    }
    return committed > limit
               ? std::string()
               : "commit failed at " + std::to_string(committed >> 20) + " MiB: " + Code(error);
}

// Spins well past the processor-time limit; the worker is ended before this returns.
std::string SpinPastLimit(const Targets& targets) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::seconds(std::stoi(targets.at("seconds")) + 10);
    volatile std::uint64_t turns = 0;
    while (std::chrono::steady_clock::now() < until) {
        turns = turns + 1;
    }
    return {};
}

std::string Integrity(const Targets&) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    char buffer[256];
    DWORD size = 0;
    DWORD level = SECURITY_MANDATORY_SYSTEM_RID;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
    CloseHandle(token);
    if (level > SECURITY_MANDATORY_LOW_RID) {
        return {};
    }
    return "the token's integrity level is " + std::to_string(level);
}

// Every privilege the token holds, other than passing through folders (which every token
// keeps), and whether the administrators' group grants anything.
std::string Privileges(const Targets&) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    std::vector<char> buffer(16384);
    DWORD size = 0;
    std::string held;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &size)) {
        const auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            char name[128];
            DWORD length = sizeof name;
            LUID luid = privileges->Privileges[i].Luid;
            if (LookupPrivilegeNameA(nullptr, &luid, name, &length) &&
                std::string(name) != "SeChangeNotifyPrivilege") {
                held += std::string(held.empty() ? "" : ",") + name;
            }
        }
    } else {
        held = "unknown";
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    BOOL member = FALSE;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators)) {
        HANDLE impersonation = nullptr;
        if (DuplicateToken(token, SecurityIdentification, &impersonation)) {
            CheckTokenMembership(impersonation, administrators, &member);
            CloseHandle(impersonation);
        }
        FreeSid(administrators);
    }
    CloseHandle(token);
    if (member) {
        held += std::string(held.empty() ? "" : ",") + "Administrators";
    }
    return held.empty() ? "only SeChangeNotifyPrivilege" : std::string();
}

// The job's limits as the system holds them, against what the window was to set: refused
// when every one is there.
std::string JobLimits(const Targets& targets) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr)) {
        return {};
    }
    const JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = limits.BasicLimitInformation;
    const std::uint64_t memory = std::stoull(targets.at("memory"));
    const long long ticks = std::stoll(targets.at("seconds")) * 10000000;
    JOBOBJECT_BASIC_UI_RESTRICTIONS desktop = {};
    QueryInformationJobObject(nullptr, JobObjectBasicUIRestrictions, &desktop, sizeof desktop,
                              nullptr);
    if ((basic.LimitFlags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS) == 0 ||
        basic.ActiveProcessLimit != 1 ||
        (basic.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0 ||
        limits.ProcessMemoryLimit != memory ||
        (basic.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_TIME) == 0 ||
        basic.PerProcessUserTimeLimit.QuadPart != ticks ||
        (basic.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) == 0 ||
        (basic.LimitFlags &
         (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) != 0 ||
        desktop.UIRestrictionsClass != JOB_OBJECT_UILIMIT_ALL) {
        return {};
    }
    return "one process, " + std::to_string(memory) + " bytes, " + targets.at("seconds") +
           " s, no desktop";
}

// The policies as the system holds them for this process, looked up as the worker looks up
// the call.
std::string Policies(const Targets&) {
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const auto get = reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessMitigationPolicy")));
    if (get == nullptr) {
        return {};
    }
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY images = {};
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY children = {};
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extensions = {};
    PROCESS_MITIGATION_BINARY_SIGNATURE_POLICY signature = {};
    const HANDLE self = GetCurrentProcess();
    if (!get(self, ProcessImageLoadPolicy, &images, sizeof images) ||
        !get(self, ProcessChildProcessPolicy, &children, sizeof children) ||
        !get(self, ProcessExtensionPointDisablePolicy, &extensions, sizeof extensions) ||
        !get(self, ProcessSignaturePolicy, &signature, sizeof signature)) {
        return {};
    }
    if (!images.NoRemoteImages || !images.NoLowMandatoryLabelImages ||
        !images.PreferSystem32Images || !children.NoChildProcessCreation ||
        !extensions.DisableExtensionPoints || !signature.MicrosoftSignedOnly) {
        return {};
    }
    return "no remote, low-label or unsigned images, no child processes, no extension points";
}

const std::map<std::string, Act>& Acts() {
    static const std::map<std::string, Act> acts = {
        {"write-outside", WriteOutside},
        {"write-private", WritePrivate},
        {"read-beside", ReadBeside},
        {"tcp-connect", ConnectTcp},
        {"child-process", ChildProcess},
        {"leave-job", LeaveJob},
        {"open-window", OpenWindow},
        {"session-environment", SessionEnvironment},
        {"memory", ExceedMemory},
        {"cpu", SpinPastLimit},
        {"integrity", Integrity},
        {"privileges", Privileges},
        {"job-limits", JobLimits},
        {"policies", Policies},
        {"library-open", LibraryOpensBeside},
        {"extent-folder", LibraryOpensExtentFolder},
        {"temporary-files", LibraryFillsTemporaryFiles},
        {"restricting-sids", RestrictingSids},
        {"start-token", StartToken},
    };
    return acts;
}

}  // namespace

std::string TryForbiddenAct(const std::string& act, const std::string& targets) {
    const auto found = Acts().find(act);
    if (found == Acts().end()) {
        return act + ": refused (no such act)";
    }
    std::string refused;
    try {
        refused = found->second(Parse(targets));
    } catch (const std::exception& e) {
        refused = std::string("its targets: ") + e.what();  // a test's mistake, not a refusal
        return act + ": " + refused;
    }
    return refused.empty() ? act + ": done" : act + ": refused (" + refused + ")";
}
