// The worker's signed-images policy, applied in a child of this program (its mode
// --signed-images): the system then holds the policy for the child, which the test reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "PolicyWin32.h"
#include "SignedImagesWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

// The child's exit codes.
constexpr DWORD kHeld = 0, kRefused = 1, kNotHeld = 2;

TEST(SignedImagesTest, AppliedOnceTheSystemHoldsItForTheProcess) {
    const std::wstring self = windows_tests::SelfPath();
    std::wstring command = L"\"" + self + L"\" --signed-images";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &start, &child));
    const Handle process(child.hProcess), thread(child.hThread);
    ASSERT_EQ(WaitForSingleObject(process.Get(), 60 * 1000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process.Get(), &code));
    EXPECT_NE(code, kRefused) << windows_policy::kSignedImagesLayer << " refused";
    // Wine takes the policy without answering for it.
    if (!UnderWine()) {
        EXPECT_EQ(code, kHeld);
    }
}

}  // namespace

namespace windows_tests {

int RunSignedImagesChild() {
    if (!AllowOnlySystemSignedImages()) {
        return static_cast<int>(kRefused);
    }
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const auto get = reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessMitigationPolicy")));
    PROCESS_MITIGATION_BINARY_SIGNATURE_POLICY signature = {};
    const bool held =
        get != nullptr &&
        get(GetCurrentProcess(), ProcessSignaturePolicy, &signature, sizeof signature) &&
        signature.MicrosoftSignedOnly;
    return static_cast<int>(held ? kHeld : kNotHeld);
}

}  // namespace windows_tests
