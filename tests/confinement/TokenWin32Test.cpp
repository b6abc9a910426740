// The worker's token as the policy makes it, read back from the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PolicyWin32.h"
#include "TokenWin32.h"
#include "WindowsApi.h"
#include "WindowsTests.h"

namespace {

namespace policy = windows_policy;

std::vector<std::uint64_t> Information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!GetTokenInformation(token, kind, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        ADD_FAILURE() << "token information " << kind << ": " << SystemText(GetLastError());
        return {};
    }
    return buffer;
}

std::vector<std::string> PrivilegeNames(HANDLE token) {
    std::vector<std::string> names;
    const auto buffer = Information(token, TokenPrivileges);
    if (buffer.empty()) {
        return names;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        LUID luid = privileges->Privileges[i].Luid;
        wchar_t name[128];
        DWORD length = 128;
        names.push_back(LookupPrivilegeNameW(nullptr, &luid, name, &length)
                            ? Narrow(std::wstring_view(name, length))
                            : "unknown");
    }
    return names;
}

// The group's attributes in the token; none when it is not there.
std::optional<DWORD> GroupAttributes(HANDLE token, const wchar_t* group) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(group, &sid)) {
        ADD_FAILURE() << "no SID " << Narrow(group);
        return std::nullopt;
    }
    const std::unique_ptr<void, decltype(&LocalFree)> owned(sid, &LocalFree);
    const auto buffer = Information(token, TokenGroups);
    if (buffer.empty()) {
        return std::nullopt;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (EqualSid(groups->Groups[i].Sid, sid)) {
            return groups->Groups[i].Attributes;
        }
    }
    return std::nullopt;
}

Handle OwnToken() {
    HANDLE raw = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
    return Handle(raw);
}

class WorkerTokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        token = MakeWorkerToken(unconfined);
        ASSERT_TRUE(token.Valid()) << "no token made";
    }
    std::vector<std::string> unconfined;
    Handle token;
};

TEST_F(WorkerTokenTest, EveryLayerTakenAndNoneNamed) {
    EXPECT_TRUE(unconfined.empty()) << unconfined.front();
}

TEST_F(WorkerTokenTest, HoldsNoPrivilegeButTheOneThePolicyKeeps) {
    const std::string kept = Narrow(policy::kTokenKeptPrivilege);
    EXPECT_GT(PrivilegeNames(OwnToken().Get()).size(), 1u) << "the window's own had none to take";
    for (const std::string& name : PrivilegeNames(token.Get())) {
        EXPECT_EQ(name, kept);
    }
}

TEST_F(WorkerTokenTest, ThePolicysGroupsForDenialOnly) {
    const Handle own = OwnToken();
    for (const wchar_t* group : policy::kTokenDenyOnlyGroups) {
        SCOPED_TRACE(Narrow(group));
        if (!GroupAttributes(own.Get(), group)) {
            // A user outside the group: nothing to deny.
            EXPECT_FALSE(GroupAttributes(token.Get(), group));
            continue;
        }
        const std::optional<DWORD> attributes = GroupAttributes(token.Get(), group);
        ASSERT_TRUE(attributes);
        EXPECT_NE(*attributes & SE_GROUP_USE_FOR_DENY_ONLY, 0u);
        EXPECT_EQ(*attributes & SE_GROUP_ENABLED, 0u);
    }
}

TEST_F(WorkerTokenTest, AtThePolicysIntegrityLevel) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine takes a token's integrity level without keeping it";
    }
    const auto buffer = Information(token.Get(), TokenIntegrityLevel);
    ASSERT_FALSE(buffer.empty());
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    EXPECT_EQ(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1), policy::kTokenIntegrity);
}

}  // namespace
