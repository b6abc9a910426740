#pragma once

// What the tests of the Windows mechanisms share: whether they run under Wine, and this
// program's own path, which the launch tests start again as a child.

#include <windows.h>

#include <string>

namespace windows_tests {

// Wine takes some of the system's layers without keeping or answering for them: a test of
// one skips there, and only there.
inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::wstring SelfPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The child modes of this program (see ConfinementTestsWin32.cpp); the exit code when none
// applies.
int RunChild(int argc, char** argv);
inline constexpr int kNotAChild = -1;

}  // namespace windows_tests
