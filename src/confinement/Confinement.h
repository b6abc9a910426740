#pragma once

#include <string>
#include <vector>

// What the report's worker is confined by, described once: the window starts it with these,
// the worker names in Unconfined records the layers this system could not give it, and
// --version names those it applies.

// The worker's whole environment: any of these the window has, nothing else. The worker needs
// none of the session's variables; the library reads the environment only when asked to.
inline constexpr const char* kWorkerEnvironment[] = {
    "QUILLMERE_LANDLOCK_ABI",  // a test's switch: pretends an older kernel
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
#endif
};

// Landlock's rights come in steps, one per ABI of the kernel's; the worker asks for each step
// the kernel has. A kernel of an older ABI lacks the later steps' layers; the seccomp filter
// and the window's refusal to be read or traced make up for what they can, as each step says.
struct LandlockStep {
    int abi;
    const char* layer;
    const char* standIn;  // what keeps the worker from it without the step
};
inline constexpr LandlockStep kLandlockSteps[] = {
    {1, "Landlock file rules",
     "the seccomp filter opens files for reading only and removes none; the user's files stay "
     "readable"},
    {2, "Landlock rule on renames and links", "the seccomp filter allows neither"},
    {3, "Landlock rule on truncation", "the seccomp filter opens files for reading only"},
    {4, "Landlock network rules", "the seccomp filter allows no socket"},
    {5, "Landlock rule on device controls", "the seccomp filter allows no ioctl"},
    {6, "Landlock scopes for abstract sockets and signals",
     "the seccomp filter allows no socket, no signal but to itself and no file control that "
     "signals"},
};
// The newest ABI whose rights the worker asks for.
inline constexpr int kLandlockNewestAbi = 6;

// Without any Landlock the details name it once, not each of its steps.
inline constexpr char kLandlockLayer[] = "Landlock";
inline constexpr char kLandlockStandIn[] =
    "the seccomp filter opens files for reading only, removes none and allows no socket or "
    "signal outside, and the window cannot be read or traced; the user's files stay readable";
inline constexpr char kNoNewPrivilegesLayer[] = "no new privileges";
inline constexpr char kSeccompLayer[] = "seccomp filter";

// What the window gives every worker before it starts, and the limits it sets itself.
inline constexpr const char* kStartLayers[] = {
    "a minimal environment", "no inherited descriptors", "a process group of its own",
    "a window it cannot read or trace", "anonymous temporary files",
    "limits on memory, processor time, open files and file size",
};

// The Landlock layers a kernel of that ABI lacks (0: none at all, named once), each with what
// makes up for it in brackets.
std::vector<std::string> MissingLandlockLayers(int abi);

// The Landlock ABI of the running kernel, 0 without Landlock; never above
// QUILLMERE_LANDLOCK_ABI when that is set (a test's switch that pretends an older kernel).
int LandlockAbi();

// Whether the kernel takes a seccomp filter that kills the process.
bool SeccompFilterAvailable();

// For --version: the layers this system gives the report program, in a sentence.
std::string ConfinementSummary();
