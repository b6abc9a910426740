#include "SignedImagesWin32.h"

#include <windows.h>

bool AllowOnlySystemSignedImages() {
    using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    // Not in every system the program runs on: looked up, not imported.
    const auto set = reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")));
    PROCESS_MITIGATION_BINARY_SIGNATURE_POLICY signature = {};
    signature.MicrosoftSignedOnly = 1;
    return set != nullptr && set(ProcessSignaturePolicy, &signature, sizeof signature);
}
