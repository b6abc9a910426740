// The worker's start as the policy makes it, tried on this program started again as a child
// (the modes in ConfinementTestMainWin32.cpp): its environment and folder, the handles it gets,
// its suspended start, its mitigations and token, and its start out of the window's job.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JobWin32.h"
#include "LaunchWin32.h"
#include "PipeWin32.h"
#include "PolicyWin32.h"
#include "TokenWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

namespace policy = windows_policy;
using windows_tests::SelfPath;

constexpr wchar_t kTemporary[] = L"C:\\a-report's-folder";

std::wstring SelfFolder() {
    const std::wstring self = SelfPath();
    return self.substr(0, self.find_last_of(L"\\/") + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A child of this program started through the launcher, its output and its end.
class Child {
  public:
    Child(const std::wstring& arguments, Handle token, HANDLE extraInheritable = nullptr)
        : Child(arguments, WorkerTokens{std::move(token), {}, {}}, {}, extraInheritable) {}
    // On the worker's tokens, handed the report's files.
    Child(const std::wstring& arguments, WorkerTokens tokens, std::vector<HANDLE> files,
          HANDLE extraInheritable = nullptr) {
        const Handle input = OpenInputPipe(ours_);
        const Handle output = output_.Open();
        const Handle error = error_.Open();
        launcher_ = std::make_unique<Launcher>(
            WorkerStart{SelfPath(), L"\"" + SelfPath() + L"\" " + arguments, SelfFolder(),
                        WorkerEnvironment(kTemporary), input.Get(), output.Get(), error.Get(),
                        std::move(files)},
            std::move(tokens));
        // A handle the child would inherit were the launcher to hand it all it may.
        if (extraInheritable != nullptr) {
            SetHandleInformation(extraInheritable, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        started_ = launcher_->Start(unconfined_);
        ours_.Close();
    }
    ~Child() {
        if (started_.process.Valid() && WaitForSingleObject(started_.process.Get(), 0) != 0) {
            started_.Discard(1);
        }
    }

    const std::vector<std::string>& Unconfined() const { return unconfined_; }
    HANDLE Process() const { return started_.process.Get(); }
    DWORD Resume() { return ResumeThread(started_.thread.Get()); }

    // Resumes it and reads its output to the end.
    std::string Output() {
        Resume();
        std::string got, errors;
        while (output_.Drain(got, std::string::npos, std::string::npos)) {
            error_.Drain(errors, 65536, 65536);
            if (WaitForSingleObject(output_.Event(), 20000) == WAIT_TIMEOUT) {
                ADD_FAILURE() << "the child wrote on for good";
                break;
            }
        }
        EXPECT_EQ(WaitForSingleObject(started_.process.Get(), 20000),
                  static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 1;
        GetExitCodeProcess(started_.process.Get(), &code);
        EXPECT_EQ(code, 0u) << errors;
        return got;
    }

  private:
    Handle ours_;
    OutputPipe output_, error_;
    std::unique_ptr<Launcher> launcher_;
    std::vector<std::string> unconfined_;
    StartedProcess started_;
};

// Wine's loader gives every process its own WINE... variables and SystemDrive.
bool WinesOwn(const std::string& entry) {
    return UnderWine() && (entry.rfind("WINE", 0) == 0 || entry.rfind("SystemDrive=", 0) == 0);
}

class LaunchTest : public ::testing::TestWithParam<bool> {
  protected:
    // With the worker's token, or without one as where the system refuses it.
    Handle Token() {
        std::vector<std::string> unconfined;
        return GetParam() ? MakeWorkerToken(unconfined) : Handle();
    }
};

TEST_P(LaunchTest, StartedSuspendedWithThePolicysWholeEnvironmentInItsFolder) {
    Child child(L"--print-environment", Token());
    EXPECT_TRUE(child.Unconfined().empty()) << child.Unconfined().front();
    std::vector<std::string> lines = Lines(child.Output());
    ASSERT_FALSE(lines.empty());
    // The system names a current folder without its final backslash.
    const std::wstring folder = SelfFolder().substr(0, SelfFolder().size() - 1);
    EXPECT_EQ(CompareStringOrdinal(Wide(lines.front()).c_str(), -1, (L"folder=" + folder).c_str(),
                                   -1, TRUE),
              CSTR_EQUAL)
        << lines.front();
    std::vector<std::string> environment;
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        if (!WinesOwn(*line)) {
            environment.push_back(*line);
        }
    }
    std::vector<std::string> expected;
    for (const wchar_t* name : policy::kEnvironmentCopied) {
        wchar_t value[MAX_PATH + 1];
        const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
        ASSERT_GT(length, 0u);
        expected.push_back(Narrow(name) + "=" + Narrow(std::wstring_view(value, length)));
    }
    for (const wchar_t* name : policy::kEnvironmentTemporary) {
        expected.push_back(Narrow(name) + "=" + Narrow(kTemporary));
    }
    // The system keeps the block sorted.
    std::sort(environment.begin(), environment.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(environment, expected);
}

TEST_P(LaunchTest, NoInstructionRunsBeforeItsStarterResumesIt) {
    Child child(L"--print-environment", Token());
    EXPECT_EQ(WaitForSingleObject(child.Process(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(child.Resume(), 1u) << "it was not suspended";
}

TEST_P(LaunchTest, InheritsItsThreeStreamsAndNothingElse) {
    const std::wstring file = SelfFolder() + L"launch-test-inheritable.txt";
    const Handle held(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(held.Valid()) << SystemText(GetLastError());
    const auto value = reinterpret_cast<std::uintptr_t>(held.Get());
    Child child(L"--holds " + std::to_wstring(value), Token(), held.Get());
    EXPECT_EQ(child.Output(), "not held\n");
}

// The report's files the window opened are inherited with the streams, and no other handle.
TEST(LaunchFilesTest, InheritsTheReportsFilesItIsHanded) {
    const std::wstring file = SelfFolder() + L"launch-test-inheritable-file.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const Handle handed(CreateFileW(file.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(handed.Valid()) << SystemText(GetLastError());
    std::vector<std::string> unconfined;
    const auto value = reinterpret_cast<std::uintptr_t>(handed.Get());
    Child child(L"--holds " + std::to_wstring(value), MakeWorkerTokens(unconfined), {handed.Get()});
    EXPECT_TRUE(child.Unconfined().empty()) << child.Unconfined().front();
    EXPECT_EQ(child.Output(), "held\n");
}

// Its first thread runs from its first instruction as the start token, which it drops: from
// then on the process's own token, restricted to the NULL SID, answers for it.
TEST(LaunchStartTokenTest, ItsFirstThreadStartsAsTheStartTokenAndDropsIt) {
    std::vector<std::string> unconfined;
    Child child(L"--impersonation", MakeWorkerTokens(unconfined), {});
    EXPECT_TRUE(unconfined.empty()) << unconfined.front();
    EXPECT_TRUE(child.Unconfined().empty()) << child.Unconfined().front();
    EXPECT_EQ(child.Output(), "impersonating\ndropped\n");
}

TEST_P(LaunchTest, UnderThePolicysMitigations) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine takes the mitigation policies without answering for them";
    }
    Child child(L"--print-environment", Token());
    // Looked up as the worker looks up its own: not in every system the program runs on.
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const auto get = reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessMitigationPolicy")));
    ASSERT_NE(get, nullptr);
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY images = {};
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extensions = {};
    PROCESS_MITIGATION_FONT_DISABLE_POLICY fonts = {};
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY children = {};
    ASSERT_TRUE(get(child.Process(), ProcessImageLoadPolicy, &images, sizeof images));
    ASSERT_TRUE(
        get(child.Process(), ProcessExtensionPointDisablePolicy, &extensions, sizeof extensions));
    ASSERT_TRUE(get(child.Process(), ProcessFontDisablePolicy, &fonts, sizeof fonts));
    ASSERT_TRUE(get(child.Process(), ProcessChildProcessPolicy, &children, sizeof children));
    EXPECT_TRUE(images.NoRemoteImages);
    EXPECT_TRUE(images.NoLowMandatoryLabelImages);
    EXPECT_TRUE(images.PreferSystem32Images);
    EXPECT_TRUE(extensions.DisableExtensionPoints);
    EXPECT_TRUE(fonts.DisableNonSystemFonts);
    EXPECT_TRUE(children.NoChildProcessCreation);
}

TEST(LaunchTokenTest, RunsOnTheWorkersToken) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine takes a token's integrity level without keeping it";
    }
    std::vector<std::string> unconfined;
    Child child(L"--print-environment", MakeWorkerToken(unconfined));
    HANDLE raw = nullptr;
    ASSERT_TRUE(OpenProcessToken(child.Process(), TOKEN_QUERY, &raw));
    const Handle token(raw);
    char buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(
        GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer, sizeof buffer, &size));
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    EXPECT_EQ(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1), policy::kTokenIntegrity);
}

INSTANTIATE_TEST_SUITE_P(Tokens, LaunchTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "worker_token" : "own_token";
});

// In a child of its own, which joins a job that lets processes go (and so stays in it): the
// launcher's start out of it, as the window's when its own job takes no other.
TEST(LaunchOutsideJobTest, AWindowInAJobThatLetsGoStartsItOutside) {
    Child child(L"--start-outside-job", Handle());
    const std::vector<std::string> lines = Lines(child.Output());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "outside: 1");
    // Wine answers nothing for the job a process runs in: the window there never asks to go.
    if (!UnderWine()) {
        EXPECT_EQ(lines[0], "lets go: 1");
    }
}

}  // namespace

namespace windows_tests {

// Child modes: prints what a test reads from it to its standard output, through the raw handle.
int RunChild(int argc, char** argv) {
    if (argc < 2) {
        return kNotAChild;
    }
    const std::string mode = argv[1];
    if (mode == "--signed-images") {
        return RunSignedImagesChild();
    }
    std::string out;
    if (mode == "--print-environment") {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
        out += "folder=" + Narrow(std::wstring_view(folder, length)) + "\n";
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            if (*p != L'=') {  // the system's own per-drive folders
                out += Narrow(p) + "\n";
            }
        }
        FreeEnvironmentStringsW(block);
    } else if (mode == "--impersonation") {
        HANDLE token = nullptr;
        const bool before = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
        if (before) {
            CloseHandle(token);
        }
        const bool after = RevertToSelf() != FALSE &&
                           !OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
                           GetLastError() == ERROR_NO_TOKEN;
        out = std::string(before ? "impersonating\n" : "not impersonating\n") +
              (after ? "dropped\n" : "kept\n");
    } else if (mode == "--holds" && argc == 3) {
        // The handle's number names the test's file here only if it was inherited.
        const auto handle = reinterpret_cast<HANDLE>(std::stoull(argv[2]));
        wchar_t path[MAX_PATH * 2];
        const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 2, 0);
        const bool held =
            length > 0 && length < MAX_PATH * 2 &&
            std::wstring(path, length).find(L"launch-test-inheritable") != std::wstring::npos;
        out = held ? "held\n" : "not held\n";
    } else if (mode == "--start-outside-job") {
        const Handle job(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !AssignProcessToJobObject(job.Get(), GetCurrentProcess())) {
            return 2;
        }
        out += "lets go: " + std::to_string(OuterJobLetsGo()) + "\n";
        Launcher launcher({SelfPath(),
                           L"\"" + SelfPath() + L"\" --print-environment",
                           SelfFolder(),
                           WorkerEnvironment(kTemporary),
                           GetStdHandle(STD_INPUT_HANDLE),
                           GetStdHandle(STD_OUTPUT_HANDLE),
                           GetStdHandle(STD_ERROR_HANDLE),
                           {}},
                          Handle());
        StartedProcess started = launcher.StartOutsideJob();
        BOOL inJob = TRUE;
        IsProcessInJob(started.process.Get(), nullptr, &inJob);
        started.Discard(1);
        out += "outside: " + std::to_string(!inJob) + "\n";
    } else {
        return kNotAChild;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
    return 0;
}

}  // namespace windows_tests
