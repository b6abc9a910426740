#include <seccomp.h>
#include <unistd.h>

#include <type_traits>

#include "ConfineLinux.h"
#include "Policy.h"

namespace {

class Filter {
  public:
    Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    ~Filter() { seccomp_release(context_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    scmp_filter_ctx Get() const { return context_; }

  private:
    scmp_filter_ctx context_;
};

scmp_arg_cmp Comparison(const SeccompArgument& argument, scmp_datum_t self) {
    switch (argument.test) {
        case SeccompArgument::Equals:
            return SCMP_CMP(argument.index, SCMP_CMP_EQ, argument.value);
        case SeccompArgument::Without:
            return SCMP_CMP(argument.index, SCMP_CMP_MASKED_EQ, argument.value, 0);
        case SeccompArgument::IsOwnProcess:
            break;
    }
    return SCMP_CMP(argument.index, SCMP_CMP_EQ, self);
}

// A call allowed with these arguments only; a call this architecture lacks is left out.
bool Allow(scmp_filter_ctx filter, const char* name, const scmp_arg_cmp* comparisons,
           unsigned count) {
    const int call = seccomp_syscall_resolve_name(name);
    return call == __NR_SCMP_ERROR ||
           seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, comparisons) == 0;
}

}  // namespace

bool ApplySeccompFilter() {
    const Filter filter;
    if (filter.Get() == nullptr) {
        return false;
    }
    // The worker holds nothing of another's for a speculative attack to take: it keeps the
    // processor's speculation, which the kernel would otherwise restrict for a filtered process.
    seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_SSB, 1);
    // Calls sorted in a tree: a quarter less to build at each start (some 85 of 340 us here),
    // and fewer steps for each call.
    seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
    bool ok = true;
    for (const char* name : kSeccompAllowedCalls) {
        ok = ok && Allow(filter.Get(), name, nullptr, 0);
    }
    const auto self = static_cast<scmp_datum_t>(getpid());
    for (const SeccompRule& rule : kSeccompArgumentRules) {
        scmp_arg_cmp comparisons[std::extent_v<decltype(SeccompRule::arguments)>] = {};
        for (unsigned i = 0; i < rule.count; ++i) {
            comparisons[i] = Comparison(rule.arguments[i], self);
        }
        ok = ok && Allow(filter.Get(), rule.call, comparisons, rule.count);
    }
    return ok && seccomp_load(filter.Get()) == 0;
}
