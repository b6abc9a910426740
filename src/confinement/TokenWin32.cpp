/*
 * Derives the worker's reduced tokens from the process's own token. RestrictedToken does the
 * common part: it removes privileges, turns groups to denial only and adds the restricting SIDs it
 * is given. MakeWorkerTokens calls it with one SID for primary, with none for plain and, through
 * StartToken, with the token's own SIDs for start. Lower then reduces the integrity level.
 * Failures come back as invalid handles or empty lists, from which MakeWorkerTokens decides what
 * to fall back on and which layers to report.
 */
#include "TokenWin32.h"

#include <sddl.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "Policy.h"

namespace {

namespace policy = windows_policy;

// ConvertStringSidToSidW allocates its SIDs for LocalFree; those of AllocateAndInitializeSid go to
// FreeSid instead, as in Lower.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using Sid = std::unique_ptr<void, LocalFreer>;

// The token's privileges but the one the policy keeps.
std::vector<LUID_AND_ATTRIBUTES> HeldPrivileges(HANDLE token) {
    std::vector<LUID_AND_ATTRIBUTES> held;
    DWORD size = 0;
    // Called without a buffer, this fails but reports the size needed.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    // 64-bit elements keep the structure aligned, and the extra one covers the division's
    // remainder: 44 bytes give 44 / 8 + 1 = 6 elements, or 48 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    LUID kept = {};
    if (size == 0 || !LookupPrivilegeValueW(nullptr, policy::kTokenKeptPrivilege, &kept) ||
        !GetTokenInformation(token, TokenPrivileges, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        // An empty list is no failure for RestrictedToken: it then relies on DISABLE_MAX_PRIVILEGE
        // alone.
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

// The token's own SIDs, its user's and its groups', but those for denial only and its label.
std::vector<SID_AND_ATTRIBUTES> OwnSids(HANDLE token, std::vector<std::uint64_t>& user,
                                        std::vector<std::uint64_t>& groups) {
    // The SIDs returned point into user and groups, so the caller must keep both buffers alive and
    // unchanged while it uses the list.
    std::vector<SID_AND_ATTRIBUTES> sids;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.assign(size / sizeof(std::uint64_t) + 1, 0);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(),
                                          static_cast<DWORD>(user.size() * 8), &size)) {
        return {};
    }
    sids.push_back({reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, 0});
    size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    groups.assign(size / sizeof(std::uint64_t) + 1, 0);
    if (size == 0 || !GetTokenInformation(token, TokenGroups, groups.data(),
                                          static_cast<DWORD>(groups.size() * 8), &size)) {
        // The user's SID found above is discarded too: the list is either complete or empty, and
        // StartToken takes empty as failure.
        return {};
    }
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        const DWORD attributes = list->Groups[i].Attributes;
        // A group that is enabled and neither of the other two is taken; one with
        // SE_GROUP_USE_FOR_DENY_ONLY grants nothing, so it has no place in a list of what may be
        // granted.
        if ((attributes & SE_GROUP_ENABLED) != 0 &&
            (attributes & (SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_INTEGRITY)) == 0) {
            sids.push_back({list->Groups[i].Sid, 0});
        }
    }
    return sids;
}

// From the window's token: its privileges deleted, the policy's groups for denial only, and the
// restricting SIDs given (none: an unrestricted copy).
Handle RestrictedToken(HANDLE own, std::vector<SID_AND_ATTRIBUTES> restricting) {
    // Owns the memory that denied points to, so it has to last until CreateRestrictedToken has
    // returned.
    std::vector<Sid> sids;
    std::vector<SID_AND_ATTRIBUTES> denied;
    for (const wchar_t* group : policy::kTokenDenyOnlyGroups) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(group, &sid)) {
            // One group that cannot be converted fails the whole token, rather than leaving that
            // group able to grant access.
            return {};
        }
        sids.emplace_back(sid);
        denied.push_back({sid, 0});
    }
    // Each privilege also named, for systems that take the flag but not its meaning.
    std::vector<LUID_AND_ATTRIBUTES> privileges = HeldPrivileges(own);
    HANDLE raw = nullptr;
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(denied.size()),
                               denied.data(), static_cast<DWORD>(privileges.size()),
                               privileges.data(), static_cast<DWORD>(restricting.size()),
                               restricting.empty() ? nullptr : restricting.data(), &raw)) {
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
    // The size counts the SID as well as the structure that points to it.
    const bool lowered = SetTokenInformation(token, TokenIntegrityLevel, &label,
                                             sizeof label + GetLengthSid(level)) != FALSE;
    FreeSid(level);
    return lowered;
}

// The start token: restricted to all of the token's own SIDs, which grants what they grant and
// makes it a restricted token, as the system requires of one a restricted process
// impersonates; lowered, and made an impersonation token.
Handle StartToken(HANDLE own) {
    // Declared here because the SIDs passed to RestrictedToken below lie in these buffers.
    std::vector<std::uint64_t> user, groups;
    const std::vector<SID_AND_ATTRIBUTES> sids = OwnSids(own, user, groups);
    if (sids.empty()) {
        return {};
    }
    const Handle restricted = RestrictedToken(own, sids);
    HANDLE raw = nullptr;
    // Lowered before it is duplicated: the duplicate inherits the level, while its own handle,
    // opened for impersonation and query only, could not be used to change it.
    if (!restricted.Valid() || !Lower(restricted.Get()) ||
        !DuplicateTokenEx(restricted.Get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                          SecurityImpersonation, TokenImpersonation, &raw)) {
        return {};
    }
    return Handle(raw);
}

}  // namespace

WorkerTokens MakeWorkerTokens(std::vector<std::string>& unconfined) {
    WorkerTokens tokens;
    HANDLE raw = nullptr;
    // The restricted tokens' handles get the same access as this one: TOKEN_ADJUST_DEFAULT is what
    // Lower needs, TOKEN_DUPLICATE what restricting and duplicating need, and TOKEN_ASSIGN_PRIMARY
    // what starting a process with the token needs.
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &raw)) {
        unconfined.push_back(policy::kTokenLayer);
        unconfined.push_back(policy::kIntegrityLayer);
        unconfined.push_back(policy::kRestrictingLayer);
        return tokens;
    }
    const Handle own(raw);
    PSID nobody = nullptr;
    if (ConvertStringSidToSidW(policy::kTokenRestrictingSid, &nobody)) {
        // Frees the SID at the end of the block, once primary has been made with it.
        const Sid held(nobody);
        tokens.primary = RestrictedToken(own.Get(), {{nobody, 0}});
        // Only made beside a valid primary, so a valid start implies a valid primary in the checks
        // below.
        tokens.start = tokens.primary.Valid() ? StartToken(own.Get()) : Handle();
    }
    tokens.plain = RestrictedToken(own.Get(), {});
    if (!tokens.start.Valid()) {
        // Without a start token the restricted one could load nothing: the plain one.
        tokens.primary = std::move(tokens.plain);
        unconfined.push_back(policy::kRestrictingLayer);
    }
    // Reached only when start is missing and plain could not be made either. The restricting layer
    // was reported just above, so all three layers are now listed.
    if (!tokens.primary.Valid()) {
        unconfined.push_back(policy::kTokenLayer);
        unconfined.push_back(policy::kIntegrityLayer);
        tokens.start.Close();
        tokens.plain.Close();
    } else if (!Lower(tokens.primary.Get()) ||
               (tokens.plain.Valid() && !Lower(tokens.plain.Get()))) {
        // Reported once, whichever of the two could not be lowered; the tokens are still returned
        // for use.
        unconfined.push_back(policy::kIntegrityLayer);
    }
    return tokens;
}

Handle MakeWorkerToken(std::vector<std::string>& unconfined) {
    WorkerTokens tokens = MakeWorkerTokens(unconfined);
    // Where MakeWorkerTokens moved plain into primary for want of a start token, primary is that
    // same token without restricting SIDs.
    return tokens.plain.Valid() ? std::move(tokens.plain) : std::move(tokens.primary);
}
