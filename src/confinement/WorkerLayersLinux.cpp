/*
 * Applies the worker's confinement layers one after another and returns the names of those it
 * found missing. The order is that of kWorkerLayers, not of the cases in the switch. A layer that
 * fails does not stop the ones after it, so the caller decides from the list what to do.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ConfineLinux.h"
#include "Policy.h"

namespace {

// Made at the first call, which is the worker's one confinement: they outlive it.
AnonymousFiles& WorkerAnonymousFiles() {
    static AnonymousFiles files(kWorkerLimits.anonymousFiles);
    return files;
}

}  // namespace

std::vector<std::string> ApplyWorkerLayers(const WorkerConfinement& confinement) {
    std::vector<std::string> missing;
    for (const WorkerLayer layer : kWorkerLayers) {
        switch (layer) {
            case WorkerLayer::AnonymousFiles:
                // Called only to construct the files at this point in the order; LibraryFileCalls
                // then gets the same object.
                WorkerAnonymousFiles();
                break;
            case WorkerLayer::LibraryFileCalls:
                if (confinement.symbol != nullptr) {
                    AnswerLibraryFileCalls(confinement.symbol, confinement.held,
                                           WorkerAnonymousFiles());
                }
                break;
            case WorkerLayer::Limits:
                ApplyWorkerLimits(confinement.fileSize, confinement.mapSize,
                                  confinement.timeLimitSeconds);
                break;
            case WorkerLayer::Capabilities:
                DropCapabilities();
                break;
            case WorkerLayer::NoNewPrivileges:
                // The kernel refuses a Landlock ruleset from a thread with neither this flag nor
                // CAP_SYS_ADMIN, so this layer's place before Landlock matters.
                if (!ForbidNewPrivileges()) {
                    missing.emplace_back(kNoNewPrivilegesLayer);
                }
                break;
            case WorkerLayer::Landlock: {
                // Capped at the newest version known here: a kernel at 7 with a cap of 5 would
                // give 5. Zero or less skips ApplyLandlock.
                const int abi = std::min(LandlockAbi(), kLandlockNewestAbi);
                const bool applied = abi > 0 && ApplyLandlock(confinement.regularFiles, abi);
                // A failed application is passed as version 0, the same as a kernel without
                // Landlock.
                for (std::string& step : MissingLandlockLayers(applied ? abi : 0)) {
                    missing.push_back(std::move(step));
                }
                break;
            }
            case WorkerLayer::SeccompFilter:
                if (!ApplySeccompFilter()) {
                    missing.emplace_back(kSeccompLayer);
                }
                break;
        }
    }
    return missing;
}
