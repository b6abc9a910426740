#pragma once

// What the tests of the Windows mechanisms share: whether they run under Wine, and this
// program's own path, which the launch tests start again as a child.

#include <windows.h>

#include <string>

#include "UnderWine.h"
#include "WindowsApi.h"

namespace windows_tests {

inline std::wstring SelfPath() {
    return ThisProgramPath();
}

// The child modes of this program (see ConfinementTestMainWin32.cpp); the exit code when none
// applies.
int RunChild(int argc, char** argv);
inline constexpr int kNotAChild = -1;

// The mode --signed-images (SignedImagesWin32Test.cpp): applies the policy, and exits with
// whether the system then holds it.
int RunSignedImagesChild();

}  // namespace windows_tests
