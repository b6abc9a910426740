// The worker's token as the policy makes it, read back from the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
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

// Asks twice: the first call has no buffer, so it fails and only sets size. The buffer is made of
// 64-bit words so that the structures read over it are aligned, and the extra word rounds up: 44
// bytes give 44 / 8 + 1 = 6 words, 48 bytes. It is therefore empty only on failure, which callers
// check before casting. SIDs in the result point into the buffer, so it must outlive them.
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

// Lists the privileges the token has, enabled or not: their attributes are not looked at.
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
        // On success length no longer counts the final null, so it is the name's own length. A
        // privilege that cannot be named still gets an entry, so the tests' counts and comparisons
        // see it.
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
    // The conversion allocated the SID; this frees it on each of the returns below.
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

// Each test starts with a newly made token, and a failed ASSERT in SetUp keeps the test's body
// from running on an invalid one. unconfined collects the names of layers that could not be taken.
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
    // front() is evaluated only when the check fails, so never on an empty list.
    EXPECT_TRUE(unconfined.empty()) << unconfined.front();
}

TEST_F(WorkerTokenTest, HoldsNoPrivilegeButTheOneThePolicyKeeps) {
    const std::string kept = Narrow(policy::kTokenKeptPrivilege);
    // Without this the loop below could pass on a token that had nothing removed.
    EXPECT_GT(PrivilegeNames(OwnToken().Get()).size(), 1u) << "the window's own had none to take";
    for (const std::string& name : PrivilegeNames(token.Get())) {
        EXPECT_EQ(name, kept);
    }
}

TEST_F(WorkerTokenTest, ThePolicysGroupsForDenialOnly) {
    const Handle own = OwnToken();
    for (const wchar_t* group : policy::kTokenDenyOnlyGroups) {
        SCOPED_TRACE(Narrow(group));
        // Asks whether the group is there at all: attributes of 0 would still count as present.
        if (!GroupAttributes(own.Get(), group)) {
            // A user outside the group: nothing to deny.
            EXPECT_FALSE(GroupAttributes(token.Get(), group));
            continue;
        }
        const std::optional<DWORD> attributes = GroupAttributes(token.Get(), group);
        ASSERT_TRUE(attributes);
        // A group for denial only still matches a denying entry in an access list, but no longer
        // an allowing one, so its enabled bit has to be clear as well.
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
    // The level is the last part of the label's SID: S-1-16-4096 has one subauthority, so index 1
    // - 1 = 0 gives 4096. The SID lies in buffer, which is still alive here.
    EXPECT_EQ(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1), policy::kTokenIntegrity);
}

// The SIDs of a token's group list of that kind, as strings.
std::vector<std::string> SidNames(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    std::vector<std::string> names;
    const auto buffer = Information(token, kind);
    if (buffer.empty()) {
        return names;
    }
    // Right only for kinds the system answers with a TOKEN_GROUPS, as it does for
    // TokenRestrictedSids.
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(groups->Groups[i].Sid, &text)) {
            names.push_back(Narrow(text));
            LocalFree(text);
        }
    }
    return names;
}

// As WorkerTokenTest, for the set of tokens. Only the primary one is required here; the first test
// checks the other two.
class WorkerTokensTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tokens = MakeWorkerTokens(unconfined);
        ASSERT_TRUE(tokens.primary.Valid()) << "no token made";
    }
    std::vector<std::string> unconfined;
    WorkerTokens tokens;
};

TEST_F(WorkerTokensTest, EveryTokenMadeAndNoLayerNamed) {
    EXPECT_TRUE(unconfined.empty()) << unconfined.front();
    EXPECT_TRUE(tokens.start.Valid());
    EXPECT_TRUE(tokens.plain.Valid());
}

// The worker's own token is restricted to the NULL SID alone, which nothing grants: once it
// drops its start token, each open by name fails the second access check.
TEST_F(WorkerTokensTest, ThePrimaryIsRestrictedToTheNullSidAlone) {
    // A missing restriction fails the test on Windows, and only under Wine leads to the skip
    // below.
    ASSERT_TRUE(IsTokenRestricted(tokens.primary.Get()) || UnderWine())
        << "no restricting SIDs in the primary token";
    if (UnderWine() && !IsTokenRestricted(tokens.primary.Get())) {
        GTEST_SKIP() << "Wine takes a token's restricting SIDs without keeping them";
    }
    // Compares the whole list, so a second restricting SID would fail as well as none.
    EXPECT_EQ(SidNames(tokens.primary.Get(), TokenRestrictedSids),
              std::vector<std::string>{"S-1-0-0"});
    EXPECT_FALSE(IsTokenRestricted(tokens.plain.Get()));
}

// The start token grants what the window's own SIDs grant (the user's among them) and is
// itself restricted, as the system asks of a token a restricted process impersonates.
TEST_F(WorkerTokensTest, TheStartTokenImpersonatesWithTheWindowsOwnSids) {
    // Type and level start at values other than the expected ones, so the checks pass only on what
    // the system wrote.
    TOKEN_TYPE type = TokenPrimary;
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(tokens.start.Get(), TokenType, &type, sizeof type, &size));
    EXPECT_EQ(type, TokenImpersonation);
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    ASSERT_TRUE(GetTokenInformation(tokens.start.Get(), TokenImpersonationLevel, &level,
                                    sizeof level, &size));
    EXPECT_EQ(level, SecurityImpersonation);
    // Comes after the type and level, which are thus checked under Wine too.
    if (UnderWine() && !IsTokenRestricted(tokens.start.Get())) {
        GTEST_SKIP() << "Wine takes a token's restricting SIDs without keeping them";
    }
    const auto user = Information(OwnToken().Get(), TokenUser);
    ASSERT_FALSE(user.empty());
    wchar_t* text = nullptr;
    ASSERT_TRUE(
        ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text));
    const std::string own = Narrow(text);
    LocalFree(text);
    const std::vector<std::string> restricting = SidNames(tokens.start.Get(), TokenRestrictedSids);
    EXPECT_NE(std::find(restricting.begin(), restricting.end(), own), restricting.end()) << own;
    // Sets this token apart from the primary one, whose only restricting SID this is.
    EXPECT_EQ(std::find(restricting.begin(), restricting.end(), "S-1-0-0"), restricting.end());
}

}  // namespace
