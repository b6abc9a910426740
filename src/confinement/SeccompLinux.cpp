#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Each command of the rule under each name of its call; argument 2's bits outside its allowed
// ones must all be clear, of the low 32 bits alone, which are all the kernel reads of the flags.
bool AllowCommands(scmp_filter_ctx filter, const SeccompCommandRule& rule) {
    constexpr std::uint64_t kLowWord = 0xffffffff;
    for (const char* name : rule.calls) {
        for (const SeccompCommand& command : rule.commands) {
            const scmp_arg_cmp comparisons[] = {
                SCMP_CMP(1, SCMP_CMP_EQ, command.command),
                SCMP_CMP(2, SCMP_CMP_MASKED_EQ, ~command.flagsAllowed & kLowWord, 0),
            };
            const bool anyFlags = (~command.flagsAllowed & kLowWord) == 0;
            if (!Allow(filter, name, comparisons, anyFlags ? 1 : 2)) {
                return false;
            }
        }
    }
    return true;
}

// A trapped call's first four arguments and its result, in the registers the kernel saved.
struct TrappedCall {
    long arguments[4];
    greg_t* result;
};

bool ReadTrappedCall(void* context, TrappedCall& call) {
    auto* registers = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    call = {
        {static_cast<long>(registers->gregs[REG_RDI]), static_cast<long>(registers->gregs[REG_RSI]),
         static_cast<long>(registers->gregs[REG_RDX]),
         static_cast<long>(registers->gregs[REG_R10])},
        &registers->gregs[REG_RAX]};
    return true;
#elif defined(__i386__)
    call = {
        {static_cast<long>(registers->gregs[REG_EBX]), static_cast<long>(registers->gregs[REG_ECX]),
         static_cast<long>(registers->gregs[REG_EDX]),
         static_cast<long>(registers->gregs[REG_ESI])},
        &registers->gregs[REG_EAX]};
    return true;
#else
    (void)registers;
    (void)call;
    return false;
#endif
}

// The C library's fstat as a path call: answered as the fstat it is, with the fstat call the
// filter allows; any call that names a path ends the worker as the filter would have. The
// arguments: (descriptor, path, facts, flags), statx's (descriptor, path, flags, mask, facts).
void AnswerDescriptorStat(int, siginfo_t* info, void* context) {
    const int saved = errno;
    TrappedCall call{};
#if defined(__NR_statx)
    const bool statx = info->si_syscall == __NR_statx;
#else
    const bool statx = false;
#endif
    if (ReadTrappedCall(context, call)) {
        // The registers hold the call's pointers as integers.
        const auto* path =
            reinterpret_cast<const char*>(call.arguments[1]);  // NOLINT(performance-no-int-to-ptr)
        const long flags = call.arguments[statx ? 2 : 3];
        if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
            if (statx) {
                *call.result = -ENOSYS;
            } else {
#if defined(__NR_fstat64)
                const long done = syscall(__NR_fstat64, call.arguments[0], call.arguments[2]);
#else
                const long done = syscall(__NR_fstat, call.arguments[0], call.arguments[2]);
#endif
                *call.result = done == 0 ? 0 : -errno;
            }
            errno = saved;
            return;
        }
    }
    signal(SIGSYS, SIG_DFL);
    sigset_t sys;
    sigemptyset(&sys);
    sigaddset(&sys, SIGSYS);
    sigprocmask(SIG_UNBLOCK, &sys, nullptr);
    raise(SIGSYS);
}

bool TrapDescriptorStats(scmp_filter_ctx filter) {
    struct sigaction answer {};
    answer.sa_sigaction = AnswerDescriptorStat;
    answer.sa_flags = SA_SIGINFO;
    sigemptyset(&answer.sa_mask);
    if (sigaction(SIGSYS, &answer, nullptr) != 0) {
        return false;
    }
    for (const char* name : kSeccompDescriptorStatCalls) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR && seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 0) != 0) {
            return false;
        }
    }
    return true;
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
    bool ok = TrapDescriptorStats(filter.Get());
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
    return ok && AllowCommands(filter.Get(), kSeccompFileControl) &&
           seccomp_load(filter.Get()) == 0;
}
