/*
 * Asks the running kernel which confinement layers it supports and puts the answer into words. The
 * two probes, for Landlock and for seccomp, change nothing in the process. ConfinementSummary
 * joins their results with the fixed start layers and lists what is lacking through
 * MissingLandlockLayers.
 */
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "Policy.h"

#ifndef SECCOMP_RET_KILL_PROCESS
#define SECCOMP_RET_KILL_PROCESS 0x80000000U
#endif

std::vector<std::string> MissingLandlockLayers(int abi) {
    if (abi <= 0) {
        return {std::string(kLandlockLayer) + " (" + kLandlockStandIn + ")"};
    }
    std::vector<std::string> missing;
    for (const LandlockStep& step : kLandlockSteps) {
        // A step newer than the kernel's ABI is missing: 4 reports steps 5 and 6, and 6 or more
        // reports nothing.
        if (step.abi > abi) {
            missing.push_back(std::string(step.layer) + " (" + step.standIn + ")");
        }
    }
    return missing;
}

int LandlockAbi() {
    // landlock_create_ruleset(NULL, 0, LANDLOCK_CREATE_RULESET_VERSION)
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U << 0);
    // A kernel without Landlock, or with it switched off, makes the call return -1, taken here as
    // 0.
    int abi = version > 0 ? static_cast<int>(version) : 0;
#if defined(QUILLMERE_TESTING)
    if (const char* pretend = std::getenv("QUILLMERE_LANDLOCK_ABI"); pretend && *pretend) {
        const long ceiling = std::strtol(pretend, nullptr, 10);
        // The pretended ABI can only lower the real one: on a kernel of 5, 3 gives 3, 9 leaves 5,
        // and text without a number reads as 0.
        if (ceiling >= 0 && ceiling < abi) {
            abi = static_cast<int>(ceiling);
        }
    }
#endif
    return abi;
}

bool SeccompFilterAvailable() {
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    // Only asks whether the action is known; no filter is installed.
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

std::string ConfinementSummary() {
    std::string layers;
    const auto add = [&layers](const std::string& layer) {
        layers += (layers.empty() ? "" : ", ") + layer;
    };
    for (const char* layer : kStartLayers) {
        add(layer);
    }
    // The flag reads 0 or 1 where the kernel has it, so only a negative result means it is
    // missing.
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) >= 0) {
        add(kNoNewPrivilegesLayer);
    }
    const int abi = LandlockAbi();
    if (abi > 0) {
        std::string steps;
        for (const LandlockStep& step : kLandlockSteps) {
            if (step.abi <= abi) {
                std::string layer = step.layer;
                // Drops the repeated word, so that ABI 2 reads "Landlock ABI 2 (file rules; rule
                // on renames and links)".
                if (layer.rfind("Landlock ", 0) == 0) {
                    layer.erase(0, 9);
                }
                steps += (steps.empty() ? "" : "; ") + layer;
            }
        }
        add("Landlock ABI " + std::to_string(abi) + " (" + steps + ")");
    }
    if (SeccompFilterAvailable()) {
        add(kSeccompLayer);
    }
    std::string summary = "The report program runs with " + layers + ".";
    const std::vector<std::string> missing = MissingLandlockLayers(abi);
    std::string without;
    for (const std::string& layer : missing) {
        without += (without.empty() ? "" : ", ") + layer;
    }
    if (!SeccompFilterAvailable()) {
        without += (without.empty() ? "" : ", ") + std::string(kSeccompLayer);
    }
    if (!without.empty()) {
        summary += " This system cannot give it: " + without + ".";
    }
    if (!SeccompFilterAvailable()) {
        summary += " It reads no file without the seccomp filter.";
    }
    return summary;
}
