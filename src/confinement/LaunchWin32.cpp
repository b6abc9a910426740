/*
 * Starts the worker with a fixed environment, a closed list of inherited handles and, where the
 * system takes them, mitigation policies and a restricted token. Create makes one attempt from the
 * launcher's fields; Start repeats it, giving up one protection at a time by changing those
 * fields. The changes last, so StartOutsideJob, called after Start, begins from the combination
 * Start ended with.
 */
#include "LaunchWin32.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Error.h"
#include "Policy.h"

namespace policy = windows_policy;

std::wstring WorkerEnvironment(const std::wstring& temp) {
    std::wstring block;
    for (const wchar_t* name : policy::kEnvironmentCopied) {
        wchar_t value[MAX_PATH + 1];
        const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
        // Zero means the variable is missing or empty. A value too long for the buffer returns the
        // size it needs, which is above MAX_PATH, so it is left out rather than cut.
        if (length > 0 && length <= MAX_PATH) {
            block += name + (L"=" + std::wstring(value, length)) + L'\0';
        }
    }
    for (const wchar_t* name : policy::kEnvironmentTemporary) {
        block += name + (L"=" + temp) + L'\0';
    }
    block += L'\0';
    return block;
}

void StartedProcess::Discard(UINT exitCode) {
    TerminateProcess(process.Get(), exitCode);
    // TerminateProcess only begins the end; the wait makes sure the process is gone before its
    // handles are closed.
    WaitForSingleObject(process.Get(), INFINITE);
    process.Close();
    thread.Close();
}

DWORD Launcher::Create(StartedProcess& started) {
    SIZE_T size = 0;
    // This first call is meant to fail and only fills in size. The 3 counts the attributes set
    // below (handle list, mitigations, child policy) and has to grow with them, in both calls.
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
    // The attribute list keeps pointers to this array and to the two policy values below, not
    // copies, so they must stay in place until the process is created.
    std::vector<HANDLE> inherited = {start_.input, start_.output, start_.error};
    inherited.insert(inherited.end(), start_.files.begin(), start_.files.end());
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return GetLastError();
    }
    DWORD64 mitigations = policy::kMitigations;
    DWORD childPolicy = policy::kChildProcessPolicy;
    if (policies_ &&
        (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &mitigations,
                                    sizeof mitigations, nullptr, nullptr) ||
         !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY,
                                    &childPolicy, sizeof childPolicy, nullptr, nullptr))) {
        // Whatever the system's own error was, this code makes Start retry without the policies.
        return ERROR_NOT_SUPPORTED;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = start_.input;
    startup.StartupInfo.hStdOutput = start_.output;
    startup.StartupInfo.hStdError = start_.error;
    startup.lpAttributeList = list;
    // The system reads the attribute list only with EXTENDED_STARTUPINFO_PRESENT, and the
    // environment as wide characters only with CREATE_UNICODE_ENVIRONMENT; keep that in mind when
    // changing kCreation.
    const DWORD creation = policy::kCreation | (breakaway_ ? CREATE_BREAKAWAY_FROM_JOB : 0);
    std::wstring commandLine = start_.commandLine;  // the call may write into it
    void* block = const_cast<wchar_t*>(start_.environment.c_str());
    PROCESS_INFORMATION made = {};
    const BOOL done =
        token_.Valid()
            ? CreateProcessAsUserW(token_.Get(), start_.program.c_str(), commandLine.data(),
                                   nullptr, nullptr, TRUE, creation, block, start_.folder.c_str(),
                                   &startup.StartupInfo, &made)
            : CreateProcessW(start_.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             creation, block, start_.folder.c_str(), &startup.StartupInfo, &made);
    if (!done) {
        return GetLastError();
    }
    started.process.Reset(made.hProcess);
    started.thread.Reset(made.hThread);
    // Its first instruction already runs as the start token: the loader reads the system's
    // libraries with it.
    if (token_.Valid() && startToken_.Valid()) {
        HANDLE thread = made.hThread;
        if (!SetThreadToken(&thread, startToken_.Get())) {
            // Read before Discard, whose own calls could overwrite it. The return below is never
            // ERROR_SUCCESS, so Start cannot take the ended process for a running one.
            const DWORD error = GetLastError();
            started.Discard(1);
            return error == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : error;
        }
    }
    return ERROR_SUCCESS;
}

StartedProcess Launcher::Start(std::vector<std::string>& unconfined) {
    StartedProcess started;
    DWORD error = Create(started);
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
        // Stays off for the later attempts too.
        policies_ = false;
        error = Create(started);
        if (error == ERROR_SUCCESS) {
            unconfined.push_back(policy::kMitigationsLayer);
        }
    }
    // A system that will not start a process on the restricted token with its start token: the
    // token without restricting SIDs has none to drop.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        startToken_.Valid()) {
        // With the start token closed, Create skips SetThreadToken. A missing program or folder
        // does not come here, since another token would not help.
        startToken_.Close();
        token_ = std::move(plainToken_);
        error = Create(started);
        if (error == ERROR_SUCCESS) {
            unconfined.push_back(policy::kRestrictingLayer);
        }
    }
    // A system that will not start a process on the restricted token: the window's own.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        token_.Valid()) {
        // Without a valid token_, Create uses CreateProcessW instead of CreateProcessAsUserW.
        token_.Close();
        error = Create(started);
        if (error == ERROR_SUCCESS) {
            for (const char* layer :
                 {policy::kTokenLayer, policy::kIntegrityLayer, policy::kRestrictingLayer}) {
                // The list may already name a layer when Start is called, so each is added only
                // once.
                if (std::find(unconfined.begin(), unconfined.end(), layer) == unconfined.end()) {
                    unconfined.push_back(layer);
                }
            }
        }
    }
    if (error != ERROR_SUCCESS) {
        throw Error(SystemText(error));
    }
    return started;
}

StartedProcess Launcher::StartOutsideJob() {
    // There are no fallbacks here: one refusal raises Error. The flag asks to leave the window's
    // job, which the system grants only if that job allows it (OuterJobLetsGo). A process from an
    // earlier Start is left running for its holder to discard.
    breakaway_ = true;
    StartedProcess started;
    const DWORD error = Create(started);
    if (error != ERROR_SUCCESS) {
        throw Error(SystemText(error));
    }
    return started;
}
