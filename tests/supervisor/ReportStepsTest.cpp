// What a report goes on to when its own worker ends, for each way the worker can end; the
// workers that follow are tested on real files in DiagnosisTest.
#include <gtest/gtest.h>

#include <db.h>

#include <cerrno>
#include <cstdint>

#include <ostream>
#include <string>
#include <vector>

#include "ReportSteps.h"

namespace {

struct StepCase {
    // This is also the case's name in the test output, so it must be unique among the rows and
    // hold only letters, digits and underscores, as GoogleTest asks of parameter names.
    std::string description;
    ReportEnding ending;
    NextStep next;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase; without it a failing case is printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.description;
}

// The fields not set here keep the defaults of ReportEnding, so the rows built straight on this
// helper rest on those defaults too.
ReportEnding Ended(WorkerEnd worker, bool opened = false) {
    ReportEnding ending;
    ending.worker = worker;
    ending.opened = opened;
    return ending;
}

// The worker itself answered, but its answer is a failure. A code of 0 stands for one that did not
// come from the library: it ends the report whether or not the file was opened, where EINVAL leads
// on to Identify or Verify.
ReportEnding Refused(int code, bool opened, bool regularFile = true) {
    ReportEnding ending = Ended(WorkerEnd::Answered, opened);
    ending.refused = code;
    ending.regularFile = regularFile;
    return ending;
}

// A changed file outweighs the crash: with it the report ends, opened or not, and no second worker
// is asked about the file.
ReportEnding Crashed(bool opened, bool changed) {
    ReportEnding ending = Ended(WorkerEnd::Crashed, opened);
    ending.changed = changed;
    return ending;
}

std::vector<StepCase> StepCases() {
    using enum NextStep;
    // Whether the file was opened picks the follower: Verify if it was, Identify if not. Being a
    // regular file counts only for the unopened one: Refused(EINVAL, false, false) ends the
    // report, Refused(EINVAL, true, false) still goes to Verify. The last five rows pass opened as
    // true to show that it alone does not bring in the verifier.
    return {
        {"whole", Ended(WorkerEnd::Answered, true), EndReport},
        {"whole_without_a_line", Ended(WorkerEnd::Answered), EndReport},
        {"refused_unopened", Refused(EINVAL, false), Identify},
        {"refused_unopened_not_a_regular_file", Refused(EINVAL, false, false), EndReport},
        {"refused_opened", Refused(EINVAL, true), Verify},
        {"refused_opened_not_a_regular_file", Refused(EINVAL, true, false), Verify},
        {"failed_not_by_the_library_unopened", Refused(0, false), EndReport},
        {"failed_not_by_the_library_opened", Refused(0, true), EndReport},
        {"crashed_unopened", Crashed(false, false), Identify},
        {"crashed_opened", Crashed(true, false), Verify},
        {"crashed_file_changed_unopened", Crashed(false, true), EndReport},
        {"crashed_file_changed_opened", Crashed(true, true), EndReport},
        {"timed_out_unopened", Ended(WorkerEnd::TimedOut), Identify},
        {"timed_out_opened", Ended(WorkerEnd::TimedOut, true), Verify},
        {"stopped", Ended(WorkerEnd::Stopped, true), EndReport},
        {"damaged_answer", Ended(WorkerEnd::Damaged, true), EndReport},
        {"cut_short", Ended(WorkerEnd::CutShort, true), EndReport},
        {"held_on", Ended(WorkerEnd::HeldOn, true), EndReport},
        {"ended_early", Ended(WorkerEnd::EndedEarly, true), EndReport},
    };
}

class ReportStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ReportStepTest, WhatFollowsTheReportsWorker) {
    EXPECT_EQ(AfterReport(GetParam().ending), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReportStepTest, ::testing::ValuesIn(StepCases()),
                         [](const auto& info) { return info.param.description; });

// After the worker that looked for the kind of a file whose report did not open: the verifier
// for a file that carries any access method's magic number, in either byte order.
struct IdentifyCase {
    std::string description;
    IdentifyEnding ending;
    NextStep next;
};
void PrintTo(const IdentifyCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<IdentifyCase> IdentifyCases() {
    using enum NextStep;
    // The number is compared whole, as read. 0x00053162 with its bytes reversed is 0x62310500, and
    // both lead to Verify; 0x00053163, one higher, does not. A true first field or a true third
    // field ends the report even beside a known number. Rows that leave out the third field take
    // its default.
    return {
        {"btree", {false, 0x00053162}, Verify},
        {"btree_other_byte_order", {false, 0x62310500}, Verify},
        {"hash", {false, 0x00061561}, Verify},
        {"hash_other_byte_order", {false, 0x61150600}, Verify},
        {"queue", {false, 0x00042253}, Verify},
        {"heap_other_byte_order", {false, 0x82450700}, Verify},
        {"no_magic", {false, 0}, EndReport},
        {"another_number", {false, 0x00053163}, EndReport},
        {"stopped_on_a_btree", {true, 0x00053162}, EndReport},
        {"encrypted_btree", {false, 0x00053162, true}, EndReport},
        {"encrypted_hash_other_byte_order", {false, 0x61150600, true}, EndReport},
    };
}

class IdentifyStepTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyStepTest, WhatFollowsTheKindsWorker) {
    EXPECT_EQ(AfterIdentify(GetParam().ending), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Ends, IdentifyStepTest, ::testing::ValuesIn(IdentifyCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
