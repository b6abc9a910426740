#pragma once

// Windows only: whether the tests run under Wine, which takes some of the system's layers
// without keeping or answering for them; a test of one skips there, and only there.
#include <windows.h>

inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
