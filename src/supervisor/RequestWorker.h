#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ReportRecord.h"
#include "ReportSteps.h"
#include "Secret.h"
#include "WorkerProcess.h"

// Where a request's worker stands, as the window sees it between two steps.
enum class WorkerState {
    Reading,     // it runs: its output is read, waiting up to the step's wait
    CatchingUp,  // records left in hand at the last step's budget come before any more is read
    Draining,    // gone while something else holds its output open: the pipe is read, unwaited
    Emptying,    // its output has ended: the records left in hand are taken
    Exiting,     // its output ended before the answer's last record: its exit will say why
    Killed,      // killed: waited for while the system takes it down
    Ended        // how it ended is known
};

// What moves a worker from one state to the next.
enum class WorkerEvent {
    BudgetSpent,   // the step's time for taking records ran out
    RecordsTaken,  // every whole record in hand taken, none the answer's last
    OutputEnd,     // nothing more comes: its output's end, or a gone worker's pipe drained
    ExitSeen,      // its exit is found
    LastRecord,    // the answer's last record taken: what it still does is of no use
    Refused,       // a record the window refuses: past a bound, damaged or out of place
    TimeUp,        // its time limit passed
    BoundPassed,   // the wait of Exiting or Killed passed its bound without the exit
    Stop           // the user's stop
};

// The state an event moves a worker to; an event that means nothing in a state leaves it.
WorkerState NextState(WorkerState state, WorkerEvent event);

// How a worker killed on the event ends once it is gone: an answer, a damaged one, its time
// limit, or a worker that held on past its grace.
WorkerEnd KilledAs(WorkerEvent event);

// One worker on one request, with a time limit: its records as they come, then how it ended.
// Nothing here waits on the window's behalf beyond the wait a step is given: a worker that has
// ended its output is given a grace to exit over the steps that follow, and a killed one is
// waited for over them too, while the system frees what it held.
class RequestWorker {
  public:
    // Starts the worker and sends it the request; raises Error when it cannot start.
    RequestWorker(RecordKind request, const std::string& path, const Secret* password,
                  std::uintmax_t size, std::chrono::milliseconds limit);

    // take gets each record and says whether it is the last one; false once ended.
    bool Step(int waitMs, const std::function<bool(const Record&)>& take);

    // The user's stop ends the run at once: a killed worker is given a few milliseconds, what
    // a small one takes to be gone, and one the system is still taking down after them is put
    // away off the window's thread with the run. One already ended for another reason keeps it.
    void Stop();

    // Running until the state is Ended.
    WorkerEnd Ended() const { return state_ == WorkerState::Ended ? end_ : WorkerEnd::Running; }
    std::uint32_t ExitCode() const { return exitCode_; }
    const std::string& Damage() const { return damage_; }
    const std::string& ErrorOutput() const { return process_.ErrorOutput(); }
    std::intptr_t WaitHandle() const { return process_.WaitHandle(); }
    const std::vector<std::string>& Unconfined() const { return process_.Unconfined(); }

  private:
    using Clock = std::chrono::steady_clock;

    void On(WorkerEvent event);
    void Read(int waitMs);
    void TakeRecords(const std::function<bool(const Record&)>& take, Clock::time_point budget);
    void AwaitExit(int waitMs);

    // How long a killed worker is waited for before the run ends without it: the system frees
    // a GiB of its memory or a mapped 4 GiB in about half a second.
    static constexpr int kKilledWaitMs = 3000;
    // How long the user's stop waits for the killed worker, well within a step's 50 ms.
    static constexpr int kStopWaitMs = 20;

    WorkerProcess process_;
    RecordReader reader_;
    Clock::time_point deadline_;
    WorkerState state_ = WorkerState::Reading;
    WorkerEnd end_ = WorkerEnd::Running;  // once Killed, how it ends when gone
    Clock::time_point bound_;             // of the wait in Exiting (its grace) or Killed
    std::size_t drainedAfterExit_ = 0;
    std::uint32_t exitCode_ = 0;
    std::string damage_;
};
