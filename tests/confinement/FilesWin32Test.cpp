// The report's files as the window opens them for a worker that opens nothing itself: the file,
// and of the queue's extent files beside it only those that are files of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "FilesWin32.h"
#include "PolicyWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed after it.
class ReportFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        dir = fs::path(base) / ("quillmere-files-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64()));
        fs::create_directories(dir);
        file = dir / "q.db";
        Write(file, "the queue's own file");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Path(const fs::path& path) const { return Narrow(path.wstring()); }

    fs::path dir, file;
};

TEST_F(ReportFilesTest, TheFileHandedReadOnlyInheritableAndSharedWithWriters) {
    const ReportFiles files(Path(file));
    const std::vector<HANDLE> handles = files.Handles();
    ASSERT_EQ(handles.size(), 1u);
    const std::wstring arguments = files.Arguments();
    EXPECT_EQ(arguments,
              L" --file " + std::to_wstring(reinterpret_cast<std::uintptr_t>(handles[0])));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handles[0], &flags));
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
    char bytes[8] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(handles[0], bytes, 3, &count, nullptr));
    EXPECT_EQ(std::string(bytes, count), "the");
    EXPECT_FALSE(WriteFile(handles[0], "x", 1, &count, nullptr)) << "written through its handle";
    // The user's own program goes on writing the file while the report holds it.
    const Handle writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(writer.Valid()) << SystemText(GetLastError());
}

// The worker's library meets the error the window's open met, as it would have met it itself.
TEST_F(ReportFilesTest, AFileThatCannotBeOpenedIsHandedAsItsError) {
    const ReportFiles missing(Path(dir / "missing.db"));
    EXPECT_TRUE(missing.Handles().empty());
    EXPECT_EQ(missing.Arguments(), L" --file-error 2");
    const ReportFiles folder(Path(dir));
    EXPECT_TRUE(folder.Handles().empty());
    EXPECT_EQ(folder.Arguments(), L" --file-error 5");
}

// Only "__dbq.NAME.<digits>" that is a file of its own: no folder, no other name, no other
// file's extents.
TEST_F(ReportFilesTest, OnlyExtentFilesOfItsOwnAreHanded) {
    Write(dir / "__dbq.q.db.1", "one");
    Write(dir / "__dbq.q.db.22", "twenty-two");
    fs::create_directory(dir / "__dbq.q.db.3");
    Write(dir / "__dbq.q.db.4x", "not digits");
    Write(dir / "__dbq.other.db.5", "another queue's");
    Write(dir / "__dbq.q.db.12345678901", "past any extent's number");
    const ReportFiles files(Path(file));
    std::vector<std::string> numbers = files.ExtentNumbers();
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "22"}));
    EXPECT_EQ(files.Handles().size(), 3u);
    const std::wstring arguments = files.Arguments();
    EXPECT_NE(arguments.find(L" --extents "), std::wstring::npos) << Narrow(arguments);
    EXPECT_EQ(arguments.find(L"3:"), std::wstring::npos) << Narrow(arguments);
}

// A link named as an extent file is not followed to what it names (a user's file elsewhere).
TEST_F(ReportFilesTest, AnExtentNamedLinkIsNotOpened) {
    const fs::path secret = dir / "secret.txt";
    Write(secret, "a file of the user's");
    const fs::path link = dir / "__dbq.q.db.7";
    if (!CreateSymbolicLinkW(link.c_str(), secret.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "this system makes no link here: " << SystemText(GetLastError());
    }
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "the system's link here is no reparse point (Wine makes a file system "
                        "link, which every open follows)";
    }
    const ReportFiles files(Path(file));
    EXPECT_TRUE(files.ExtentNumbers().empty());
    EXPECT_EQ(files.Handles().size(), 1u);
}

// Past the bound the rest is not handed, the worker is told so, and the command line stays
// within the system's.
TEST_F(ReportFilesTest, AtMostTheBoundOfExtentFiles) {
    const std::size_t bound = windows_policy::kMaxHandedExtents;
    for (std::size_t i = 0; i < bound + 5; ++i) {
        Write(dir / ("__dbq.q.db." + std::to_string(i)), "");
    }
    const ReportFiles files(Path(file));
    EXPECT_EQ(files.ExtentNumbers().size(), bound);
    EXPECT_EQ(files.Handles().size(), bound + 1);
    const std::wstring arguments = files.Arguments();
    EXPECT_LT(arguments.size(), 20000u);
    EXPECT_TRUE(std::wstring_view(arguments).ends_with(L" --extents-past-bound 1"))
        << Narrow(arguments.substr(arguments.size() - 40));
}

// At the bound exactly, nothing is past it.
TEST_F(ReportFilesTest, TheBoundOfExtentFilesIsHandedWhole) {
    for (std::size_t i = 0; i < windows_policy::kMaxHandedExtents; ++i) {
        Write(dir / ("__dbq.q.db." + std::to_string(i)), "");
    }
    const ReportFiles files(Path(file));
    EXPECT_EQ(files.ExtentNumbers().size(), windows_policy::kMaxHandedExtents);
    EXPECT_EQ(files.Arguments().find(L"past-bound"), std::wstring::npos);
}

}  // namespace
