#include "ReportSteps.h"

#include <db.h>

namespace {

// Recno keeps the B-tree's.
constexpr std::uint32_t kAccessMethodMagic[] = {DB_BTREEMAGIC, DB_HASHMAGIC, DB_QAMMAGIC,
                                                DB_HEAPMAGIC};

std::uint32_t Swapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace

bool AccessMethodMagic(std::uint32_t magic) {
    for (const std::uint32_t known : kAccessMethodMagic) {
        if (magic == known || magic == Swapped(known)) {
            return true;
        }
    }
    return false;
}

NextStep AfterReport(const ReportEnding& ending) {
    const NextStep diagnose = ending.opened ? NextStep::Verify : NextStep::Identify;
    switch (ending.worker) {
        case WorkerEnd::Answered:
            if (!ending.refused || *ending.refused == 0) {
                return NextStep::EndReport;  // a whole report, or a failure not the library's
            }
            // The library refused the file: when it did not even open, say what it is.
            if (ending.opened) {
                return NextStep::Verify;
            }
            return ending.regularFile ? NextStep::Identify : NextStep::EndReport;
        case WorkerEnd::Crashed:
            return ending.changed ? NextStep::EndReport : diagnose;
        case WorkerEnd::TimedOut:
            return diagnose;
        case WorkerEnd::Running:
        case WorkerEnd::EndedEarly:
        case WorkerEnd::CutShort:
        case WorkerEnd::Damaged:
        case WorkerEnd::Stopped:
        case WorkerEnd::HeldOn:
            break;
    }
    return NextStep::EndReport;
}

NextStep AfterIdentify(const IdentifyEnding& ending) {
    // Encrypted, it is read only with its password: the verifier, given none or a wrong one,
    // would find every page damaged.
    if (ending.stopped || (ending.encrypted && !ending.readable)) {
        return NextStep::EndReport;
    }
    return AccessMethodMagic(ending.magic) ? NextStep::Verify : NextStep::EndReport;
}
