/*
 * Creates a uniquely named folder under the user's temporary folder, labelled where the system
 * allows it, and hands it to the remover on destruction. Make settles the base path, builds the
 * label, then tries names until one is created. path_ is set only after that succeeds, so it also
 * tells the destructor whether there is anything to remove.
 */
#include "TemporaryFolderWin32.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>

#include "Error.h"
#include "Policy.h"
#include "WindowsApi.h"

namespace policy = windows_policy;

TemporaryFolder::~TemporaryFolder() {
    if (!path_.empty()) {
        remove_(std::filesystem::path(path_));
    }
}

bool TemporaryFolder::Make() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        throw Error(SystemText(GetLastError()));
    }
    // The library takes the folder in the ANSI code page: a user's name outside it is passed by
    // the folder's short name.
    if (Wide(Narrow(std::wstring(base, length))) != std::wstring(base, length)) {
        wchar_t shortBase[MAX_PATH + 1];
        const DWORD shortLength = GetShortPathNameW(base, shortBase, MAX_PATH + 1);
        if (shortLength > 0 && shortLength <= MAX_PATH) {
            // The returned length leaves out the terminating null, hence the one extra character
            // copied. If no short name is available, the long one stays in use.
            std::copy(shortBase, shortBase + shortLength + 1, base);
            length = shortLength;
        }
    }
    PSECURITY_DESCRIPTOR label = nullptr;
    bool labelled = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        policy::kFolderLabel, SDDL_REVISION_1, &label, nullptr);
    SECURITY_ATTRIBUTES security = {sizeof security, label, FALSE};
    // Shared by all objects in the process, so two folders made within the same clock tick still
    // differ in name.
    static LONG serial = 0;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
        const std::wstring path = std::wstring(base, length) + policy::kFolderPrefix +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&serial)) + L"-" +
                                  std::to_wstring(GetTickCount64());
        if (CreateDirectoryW(path.c_str(), labelled ? &security : nullptr)) {
            path_ = path;
        } else {
            // A name already taken keeps the label for the next attempt; any other error drops it
            // for the remaining ones.
            error = GetLastError();
            // A system that takes no label: the folder as the user's others.
            labelled = labelled && error == ERROR_ALREADY_EXISTS;
        }
    }
    // Freed only after the loop, because security points to it at each attempt.
    if (label != nullptr) {
        LocalFree(label);
    }
    if (path_.empty()) {
        throw Error(SystemText(error));
    }
    return labelled;
}
