// The worker's temporary folder: made in the user's, one per report, labelled as the policy
// says, and removed with what the worker left in it by the window's own remover.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PolicyWin32.h"
#include "Reaper.h"
#include "TemporaryFolderWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

namespace fs = std::filesystem;
namespace policy = windows_policy;

// Without its final backslash.
std::wstring UserTemporaryFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    return std::wstring(base, length - 1);
}

TEST(TemporaryFolderTest, OneOfItsOwnInTheUsersTemporaryFolder) {
    TemporaryFolder first(RemoveFolder), second(RemoveFolder);
    EXPECT_TRUE(first.Path().empty());
    EXPECT_TRUE(first.Make()) << "made but not labelled";
    EXPECT_TRUE(second.Make());
    const fs::path path(first.Path());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(CompareStringOrdinal(path.parent_path().c_str(), -1, UserTemporaryFolder().c_str(),
                                   -1, TRUE),
              CSTR_EQUAL)
        << path.string();
    EXPECT_EQ(path.filename().wstring().rfind(policy::kFolderPrefix, 0), 0u);
    EXPECT_NE(first.Path(), second.Path());
}

// A few entries go at once, many on the reaper's thread; a file the worker holds is not
// counted here: it has ended before its folder goes.
TEST(TemporaryFolderTest, RemovedWithWhatItHolds) {
    for (const int files : {0, 3, 200}) {
        SCOPED_TRACE(files);
        fs::path path;
        {
            TemporaryFolder folder(RemoveFolder);
            folder.Make();
            path = folder.Path();
            fs::create_directories(path / "inner" / "deeper");
            for (int i = 0; i < files; ++i) {
                std::ofstream(path / (i % 2 ? "inner" : "inner/deeper") /
                              ("left-" + std::to_string(i) + ".tmp"))
                    << "left by the worker";
            }
        }
        ASSERT_TRUE(FinishReaping(std::chrono::seconds(30)));
        EXPECT_FALSE(fs::exists(path)) << path.string();
    }
}

TEST(TemporaryFolderTest, LabelledAsThePolicySays) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine takes a folder's label without answering for it";
    }
    TemporaryFolder folder(RemoveFolder);
    ASSERT_TRUE(folder.Make());
    PSECURITY_DESCRIPTOR found = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(folder.Path().c_str(), SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &found),
        static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, decltype(&LocalFree)> owned(found, &LocalFree);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        found, SDDL_REVISION_1, LABEL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring label(text);
    LocalFree(text);
    // The system may add its own flags to the label's part, not to its entry.
    const std::wstring entry(policy::kFolderLabel + 2);  // without "S:"
    EXPECT_NE(label.find(entry), std::wstring::npos) << Narrow(label);
}

}  // namespace
