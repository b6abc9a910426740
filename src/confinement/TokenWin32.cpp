#include "TokenWin32.h"

#include <sddl.h>

#include <cstdint>
#include <memory>

#include "Policy.h"

namespace {

namespace policy = windows_policy;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using Sid = std::unique_ptr<void, LocalFreer>;

// The token's privileges but the one the policy keeps.
std::vector<LUID_AND_ATTRIBUTES> HeldPrivileges(HANDLE token) {
    std::vector<LUID_AND_ATTRIBUTES> held;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    LUID kept = {};
    if (size == 0 || !LookupPrivilegeValueW(nullptr, policy::kTokenKeptPrivilege, &kept) ||
        !GetTokenInformation(token, TokenPrivileges, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        return held;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID luid = privileges->Privileges[i].Luid;
        if (luid.LowPart != kept.LowPart || luid.HighPart != kept.HighPart) {
            held.push_back({luid, 0});
        }
    }
    return held;
}

Handle RestrictedToken() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &raw)) {
        return {};
    }
    const Handle own(raw);
    std::vector<Sid> sids;
    std::vector<SID_AND_ATTRIBUTES> denied;
    for (const wchar_t* group : policy::kTokenDenyOnlyGroups) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(group, &sid)) {
            return {};
        }
        sids.emplace_back(sid);
        denied.push_back({sid, 0});
    }
    // Each privilege also named, for systems that take the flag but not its meaning.
    std::vector<LUID_AND_ATTRIBUTES> privileges = HeldPrivileges(own.Get());
    raw = nullptr;
    if (!CreateRestrictedToken(own.Get(), DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(denied.size()),
                               denied.data(), static_cast<DWORD>(privileges.size()),
                               privileges.data(), 0, nullptr, &raw)) {
        return {};
    }
    return Handle(raw);
}

bool Lower(HANDLE token) {
    SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID level = nullptr;
    if (!AllocateAndInitializeSid(&mandatory, 1, policy::kTokenIntegrity, 0, 0, 0, 0, 0, 0, 0,
                                  &level)) {
        return false;
    }
    TOKEN_MANDATORY_LABEL label = {{level, SE_GROUP_INTEGRITY}};
    const bool lowered = SetTokenInformation(token, TokenIntegrityLevel, &label,
                                             sizeof label + GetLengthSid(level)) != FALSE;
    FreeSid(level);
    return lowered;
}

}  // namespace

Handle MakeWorkerToken(std::vector<std::string>& unconfined) {
    Handle token = RestrictedToken();
    if (!token.Valid()) {
        unconfined.push_back(policy::kTokenLayer);
        unconfined.push_back(policy::kIntegrityLayer);
    } else if (!Lower(token.Get())) {
        unconfined.push_back(policy::kIntegrityLayer);
    }
    return token;
}
