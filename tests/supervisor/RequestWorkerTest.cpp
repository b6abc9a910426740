// Where each event moves a request's worker, state by state; the worker's real ends (a crash, a
// time limit, a worker that holds on or floods) are tested through its process in WorkerTest,
// FloodTest and WorkerLife*.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RequestWorker.h"

namespace {

struct TransitionCase {
    std::string description;
    WorkerState from;
    WorkerEvent event;
    // The state NextState must return; it equals the starting state in rows where the event is
    // expected but moves nothing.
    WorkerState to;
};
void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<TransitionCase> TransitionCases() {
    using enum WorkerState;
    using enum WorkerEvent;
    // Reading runs to its end by OutputEnd, Emptying, RecordsTaken, Exiting and ExitSeen. A drain
    // that spends its budget goes to CatchingUp, then by RecordsTaken to Reading, and needs
    // ExitSeen once more to be Draining again. CatchingUp has no row for OutputEnd or ExitSeen, so
    // both leave it as it is until the records are taken. Killed is not yet the end: the worker is
    // still waited for, until ExitSeen or BoundPassed. Stop leads to Ended from each of the seven
    // states.
    return {
        {"reading_budget_spent", Reading, BudgetSpent, CatchingUp},
        {"reading_records_taken", Reading, RecordsTaken, Reading},
        {"reading_output_end", Reading, OutputEnd, Emptying},
        {"reading_exit_seen", Reading, ExitSeen, Draining},
        {"reading_last_record", Reading, LastRecord, Killed},
        {"reading_refused", Reading, Refused, Killed},
        {"reading_time_up", Reading, TimeUp, Killed},
        {"reading_stop", Reading, Stop, Ended},

        {"catching_up_budget_spent", CatchingUp, BudgetSpent, CatchingUp},
        {"catching_up_records_taken", CatchingUp, RecordsTaken, Reading},
        {"catching_up_last_record", CatchingUp, LastRecord, Killed},
        {"catching_up_refused", CatchingUp, Refused, Killed},
        {"catching_up_time_up", CatchingUp, TimeUp, Killed},
        {"catching_up_stop", CatchingUp, Stop, Ended},

        {"draining_budget_spent", Draining, BudgetSpent, CatchingUp},
        {"draining_records_taken", Draining, RecordsTaken, Draining},
        {"draining_output_end", Draining, OutputEnd, Emptying},
        {"draining_last_record", Draining, LastRecord, Killed},
        {"draining_refused", Draining, Refused, Killed},
        {"draining_time_up", Draining, TimeUp, Killed},
        {"draining_stop", Draining, Stop, Ended},

        {"emptying_budget_spent", Emptying, BudgetSpent, Emptying},
        {"emptying_records_taken", Emptying, RecordsTaken, Exiting},
        {"emptying_last_record", Emptying, LastRecord, Killed},
        {"emptying_refused", Emptying, Refused, Killed},
        {"emptying_time_up", Emptying, TimeUp, Killed},
        {"emptying_stop", Emptying, Stop, Ended},

        {"exiting_exit_seen", Exiting, ExitSeen, Ended},
        {"exiting_past_its_grace", Exiting, BoundPassed, Killed},
        {"exiting_time_up", Exiting, TimeUp, Killed},
        {"exiting_stop", Exiting, Stop, Ended},

        {"killed_exit_seen", Killed, ExitSeen, Ended},
        {"killed_past_its_bound", Killed, BoundPassed, Ended},
        {"killed_time_up_kills_not_again", Killed, TimeUp, Killed},
        {"killed_stop", Killed, Stop, Ended},

        {"ended_stop", Ended, Stop, Ended},
        {"ended_exit_seen", Ended, ExitSeen, Ended},
    };
}

class WorkerTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(WorkerTransitionTest, WhereTheEventLeads) {
    // NextState is called with nothing but the state and the event, so each row stands alone and
    // the order of the rows does not matter.
    EXPECT_EQ(NextState(GetParam().from, GetParam().event), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(Events, WorkerTransitionTest, ::testing::ValuesIn(TransitionCases()),
                         [](const auto& info) { return info.param.description; });

// Every other event means nothing in its state: no record is taken once killed or while
// waiting for the exit, nothing is read once the output has ended, and an ended worker stays
// ended.
TEST(WorkerStateTest, EveryOtherEventLeavesTheState) {
    using enum WorkerState;
    using enum WorkerEvent;
    // Built from the same table as the parameterized test, so a row added there is taken out of
    // the check below without a second list to keep in step.
    std::set<std::pair<WorkerState, WorkerEvent>> listed;
    for (const TransitionCase& c : TransitionCases()) {
        listed.emplace(c.from, c.event);
    }
    // Written out by hand, as C++ cannot walk an enum's values: a new WorkerState has to be added
    // here, and a new WorkerEvent to the list below, or its unlisted pairs go unchecked. The names
    // are for the failure message.
    const std::pair<WorkerState, const char*> states[] = {
        {Reading, "reading"},   {CatchingUp, "catching_up"}, {Draining, "draining"},
        {Emptying, "emptying"}, {Exiting, "exiting"},        {Killed, "killed"},
        {Ended, "ended"}};
    const std::pair<WorkerEvent, const char*> events[] = {
        {BudgetSpent, "budget_spent"}, {RecordsTaken, "records_taken"}, {OutputEnd, "output_end"},
        {ExitSeen, "exit_seen"},       {LastRecord, "last_record"},     {Refused, "refused"},
        {TimeUp, "time_up"},           {BoundPassed, "bound_passed"},   {Stop, "stop"}};
    for (const auto& [state, stateName] : states) {
        for (const auto& [event, eventName] : events) {
            // Seven states and nine events make 63 pairs; 37 have a row in the table, so the
            // remaining 26 are checked here. One of them is Killed with LastRecord, which must
            // stay Killed.
            if (listed.count({state, event}) == 0) {
                EXPECT_EQ(NextState(state, event), state) << stateName << "_" << eventName;
            }
        }
    }
}

struct KillCase {
    std::string description;
    WorkerEvent event;
    WorkerEnd end;
};
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<KillCase> KillCases() {
    using enum WorkerEvent;
    // These four are the events that lead into Killed from another state in the transition table.
    // The kill alone does not tell how the worker fared, so the event behind it decides: after
    // LastRecord the answer is whole and the end is Answered, though the worker was killed.
    // BoundPassed stands here for the grace of Exiting; when it comes in Killed it leads to Ended
    // instead.
    return {
        {"the_answers_last_record", LastRecord, WorkerEnd::Answered},
        {"a_refused_record", Refused, WorkerEnd::Damaged},
        {"its_time_limit", TimeUp, WorkerEnd::TimedOut},
        {"held_on_past_its_grace", BoundPassed, WorkerEnd::HeldOn},
    };
}

class WorkerKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(WorkerKillTest, HowAKilledWorkerEnds) {
    // KilledAs takes the event alone, so the same event must give the same end whichever state the
    // worker was killed in: TimeUp means TimedOut from Reading and from Exiting alike.
    EXPECT_EQ(KilledAs(GetParam().event), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Kills, WorkerKillTest, ::testing::ValuesIn(KillCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
