#include "RequestWorker.h"

#include <algorithm>
#include <optional>

#include "Error.h"
#include "FileIdentity.h"
#include "ReportBounds.h"

namespace {

bool TakesRecords(WorkerState state) {
    using enum WorkerState;
    return state == Reading || state == CatchingUp || state == Draining || state == Emptying;
}

}  // namespace

WorkerState NextState(WorkerState state, WorkerEvent event) {
    using enum WorkerState;
    using enum WorkerEvent;
    struct Transition {
        WorkerState from;
        WorkerEvent event;
        WorkerState to;
    };
    // Where an event leads in one state; those that apply in many are written once below.
    static constexpr Transition kTransitions[] = {
        {Reading, BudgetSpent, CatchingUp},
        {Reading, OutputEnd, Emptying},
        {Reading, ExitSeen, Draining},
        // Then the output is read again: the step looks first at whether the worker has gone,
        // which one found gone before still has.
        {CatchingUp, RecordsTaken, Reading},
        {Draining, BudgetSpent, CatchingUp},
        {Draining, OutputEnd, Emptying},
        {Emptying, RecordsTaken, Exiting},
        {Exiting, ExitSeen, Ended},
        {Exiting, BoundPassed, Killed},  // it held on past its grace
        {Killed, ExitSeen, Ended},
        // One the system is still taking down is put away off the window's thread.
        {Killed, BoundPassed, Ended},
    };
    if (state == Ended || event == Stop) {
        return Ended;
    }
    if ((event == TimeUp && state != Killed) ||
        ((event == LastRecord || event == Refused) && TakesRecords(state))) {
        return Killed;
    }
    for (const Transition& transition : kTransitions) {
        if (transition.from == state && transition.event == event) {
            return transition.to;
        }
    }
    return state;
}

WorkerEnd KilledAs(WorkerEvent event) {
    using enum WorkerEvent;
    switch (event) {
        case LastRecord:
            return WorkerEnd::Answered;
        case Refused:
            return WorkerEnd::Damaged;
        case TimeUp:
            return WorkerEnd::TimedOut;
        case BoundPassed:
            return WorkerEnd::HeldOn;
        case BudgetSpent:
        case RecordsTaken:
        case OutputEnd:
        case ExitSeen:
        case Stop:
            break;
    }
    return WorkerEnd::Running;
}

RequestWorker::RequestWorker(RecordKind request, const std::string& path, const Secret* password,
                             std::uintmax_t size, std::chrono::milliseconds limit)
    // The worker runs in a folder of its own choosing: a relative path is this process's.
    : process_(WorkerProgramPath(), AbsolutePath(path), limit, size),
      deadline_(Clock::now() + limit) {
    // The request's bytes, password and all, are wiped once sent.
    static const Secret none;
    process_.SendAndClose(
        EncodeRequest(request, AbsolutePath(path), password != nullptr ? *password : none).View());
}

bool RequestWorker::Step(int waitMs, const std::function<bool(const Record&)>& take) {
    if (state_ == WorkerState::Ended) {
        return false;
    }
    if (state_ == WorkerState::Killed) {
        AwaitExit(waitMs);
        return state_ != WorkerState::Ended;
    }
    const auto now = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    if (left.count() <= 0) {
        On(WorkerEvent::TimeUp);
        return state_ != WorkerState::Ended;
    }
    const int wait = waitMs < 0 ? static_cast<int>(left.count())
                                : static_cast<int>(std::min<long long>(waitMs, left.count()));
    if (state_ == WorkerState::Exiting) {
        AwaitExit(wait);
        return state_ != WorkerState::Ended;
    }
    try {
        // Records already in hand come first: no more is read, so that what is held stays
        // within a step's bytes.
        if (state_ == WorkerState::Reading || state_ == WorkerState::Draining) {
            Read(wait);
        }
        TakeRecords(take, now + std::chrono::milliseconds(kStepBudgetMs));
    } catch (const Error& e) {
        damage_ = e.what();
        On(WorkerEvent::Refused);
    }
    // A worker that exited while something else holds its output open: what is in the pipe is
    // read, and the report ends there.
    if (state_ == WorkerState::Reading && process_.Wait(0)) {
        On(WorkerEvent::ExitSeen);
    }
    return state_ != WorkerState::Ended;
}

void RequestWorker::Stop() {
    if (state_ != WorkerState::Ended) {
        process_.Kill();
        process_.Wait(kStopWaitMs);
        if (state_ != WorkerState::Killed) {
            end_ = WorkerEnd::Stopped;
        }
        On(WorkerEvent::Stop);
    }
}

void RequestWorker::On(WorkerEvent event) {
    const WorkerState next = NextState(state_, event);
    if (next == state_) {
        return;
    }
    state_ = next;
    if (next == WorkerState::Killed) {
        // Killed at once; the run ends once the system has taken it down, which may take a
        // while for a worker that held or mapped much, or at the bound.
        end_ = KilledAs(event);
        process_.Kill();
        bound_ = Clock::now() + std::chrono::milliseconds(kKilledWaitMs);
        AwaitExit(0);
    } else if (next == WorkerState::Exiting) {
        // The output ended before the last record: how the worker ended says why, once it has.
        bound_ = Clock::now() + std::chrono::milliseconds(kExitGraceMs);
        AwaitExit(0);
    }
}

void RequestWorker::Read(int waitMs) {
    const bool gone = state_ == WorkerState::Draining;
    const std::string bytes = process_.Read(gone ? 0 : waitMs, kMaxStepBytes);
    reader_.Feed(bytes);
    if (gone) {
        drainedAfterExit_ += bytes.size();
    }
    if (process_.OutputEnded() ||
        (gone && (bytes.empty() || drainedAfterExit_ >= kMaxReportBytes))) {
        On(WorkerEvent::OutputEnd);
    }
}

void RequestWorker::TakeRecords(const std::function<bool(const Record&)>& take,
                                Clock::time_point budget) {
    while (TakesRecords(state_)) {
        if (Clock::now() >= budget) {
            On(WorkerEvent::BudgetSpent);  // the rest at the next step
            return;
        }
        const std::optional<Record> record = reader_.Next();
        if (!record) {
            On(WorkerEvent::RecordsTaken);
            return;
        }
        if (take(*record)) {
            On(WorkerEvent::LastRecord);
        }
    }
}

// The one wait of Exiting and Killed: up to waitMs (-1: as long as the bound allows), never
// past the state's bound. Only a caller that asked to wait (not a window) waits.
void RequestWorker::AwaitExit(int waitMs) {
    std::optional<WorkerProcess::Exit> exit = process_.Wait(0);
    if (!exit && waitMs != 0) {
        const auto bound =
            std::chrono::duration_cast<std::chrono::milliseconds>(bound_ - Clock::now());
        const long long left = std::max<long long>(0, bound.count());
        exit =
            process_.Wait(static_cast<int>(waitMs < 0 ? left : std::min<long long>(waitMs, left)));
    }
    if (exit) {
        if (state_ == WorkerState::Exiting) {
            exitCode_ = exit->code;
            end_ = exit->crashed         ? WorkerEnd::Crashed
                   : reader_.MidRecord() ? WorkerEnd::CutShort
                                         : WorkerEnd::EndedEarly;
        }
        On(WorkerEvent::ExitSeen);
    } else if (Clock::now() >= bound_) {
        On(WorkerEvent::BoundPassed);
    }
}
