#pragma once

// What the worker's tests on either system share: their fixture, a report run as a window runs
// it but given up on when its limits fail, the time limit set for a scope, and the test
// worker's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DbFixtures.h"
#include "Error.h"
#include "ReportBounds.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "db_h.h"

namespace worker_runs {

namespace fs = std::filesystem;

struct Outcome {
    std::vector<std::string> lines;
    std::optional<Error> error;  // none: a whole report
    int workers = 0;             // the workers the report started
};

// Runs the report as a window does, but gives up on it (failing the test) well after its time
// limit and the verifier's wait, and never past about a minute whatever limit the run says it
// has, so that a report its limits do not end fails instead of waiting for good.
inline Outcome RunInWorker(const fs::path& file, TextLines* pane = nullptr,
                           const Secret* password = nullptr) {
    TestPane own;
    TextLines& target = pane != nullptr ? *pane : own;
    Outcome outcome;
    try {
        ReportRun run(file.string(), target, password);
        const auto giveUp = std::chrono::steady_clock::now() +
                            std::min(run.TimeLimit(), std::chrono::seconds(60)) + kVerifyWait +
                            std::chrono::seconds(10);
        while (run.Step(100)) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << file << ": the report went on past its limits";
                run.Stop();
            }
        }
        outcome.workers = run.WorkersStarted();
        run.Result();
    } catch (const Error& e) {
        outcome.error = Error(e.what(), fixtures::DetailsOnAnyKernel(e.Details()), e.Code());
    }
    outcome.lines = own.lines;
    return outcome;
}

// A sound file reported whole right after whatever the test did to the workers before it.
inline void ExpectGoodFileWhole(const fs::path& dir) {
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 500});
    const Outcome outcome = RunInWorker(good);
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    ASSERT_EQ(outcome.lines.size(), 23u);
    EXPECT_EQ(outcome.lines[5], "nkeys        500");
}

// The fixture of the tests that report through the worker: the library loaded, a folder of the
// test's own.
class WorkerRunTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }

    void ExpectGoodFileWhole() { worker_runs::ExpectGoodFileWhole(dir.Path()); }

    fixtures::TempDir dir;
};

// Sets the report's time limit for one scope, as the tests' build lets a run (TimeLimit.h).
class TimeLimit {
  public:
    explicit TimeLimit(int seconds) { Set(std::to_string(seconds)); }
    ~TimeLimit() { Set(""); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

  private:
    static void Set(const std::string& value) {
#ifdef _WIN32
        _putenv(("QUILLMERE_REPORT_TIME_LIMIT=" + value).c_str());
#else
        if (value.empty()) {
            unsetenv("QUILLMERE_REPORT_TIME_LIMIT");
        } else {
            setenv("QUILLMERE_REPORT_TIME_LIMIT", value.c_str(), 1);
        }
#endif
    }
};

// Sets the folder the window makes the workers' temporary folders in for one scope (TMPDIR;
// empty: as it is). Linux only: on Windows the user's temporary folder is the system's.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& folder) {
#ifndef _WIN32
        if (!folder.empty()) {
            if (const char* was = std::getenv("TMPDIR")) {
                was_ = was;
            }
            setenv("TMPDIR", folder.c_str(), 1);
            set_ = true;
        }
#else
        (void)folder;
#endif
    }
    ~TemporaryFolder() {
#ifndef _WIN32
        if (set_ && was_) {
            setenv("TMPDIR", was_->c_str(), 1);
        } else if (set_) {
            unsetenv("TMPDIR");
        }
#endif
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  private:
    std::optional<std::string> was_;
    bool set_ = false;
};

// What the worker itself said in an error's details, before what the verifier says of the file.
inline std::string WorkerSaid(const std::string& details) {
    // After the line that names the file, which every failed report's details begin with.
    const std::size_t named = details.find('\n');
    EXPECT_EQ(details.rfind("File: ", 0), 0u) << details;
    std::string said = named == std::string::npos ? "" : details.substr(named + 1);
    said = said.substr(0, said.find("The library's verifier"));
    if (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    return said;
}

// How the box names this system's crashes: a bad address, a stack used up, an abort.
struct CrashNames {
    std::string badAddress, stackOverflow, abort;
};
#ifdef _WIN32
inline const CrashNames kCrashNames = {"an access violation", "a stack overflow", "an abort"};
#else
inline const CrashNames kCrashNames = {"a segmentation fault", "a segmentation fault", "an abort"};
#endif

// The test worker's faults (tests/worker/FaultWorker.cpp, by the file's name), with the box's
// message for each and what the worker said before it went.
struct FaultCase {
    std::string fault;
    std::function<std::string(const std::string& path)> message;
    std::string details = {};
};
inline void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

inline std::vector<FaultCase> FaultCases() {
    return {
        {"fault-garbage",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a record of unknown kind 116");
         }},
        {"fault-cut",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "its last record is cut short");
         }},
        {"fault-huge",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a text of 2147483647 bytes");
         }},
        {"fault-regress",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a progress out of order");
         }},
        {"fault-resize",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a progress out of order");
         }},
        {"fault-silent", [](const std::string& p) { return WorkerEndedEarlyMessage(p, 0); }},
        {"fault-exit", [](const std::string& p) { return WorkerEndedEarlyMessage(p, 7); }},
        {"fault-stderr", [](const std::string& p) { return WorkerEndedEarlyMessage(p, 5); },
         "the worker's own complaint"},
        {"fault-crash",
         [](const std::string& p) { return LibraryStoppedMessage(p, kCrashNames.badAddress); }},
        {"fault-recurse",
         [](const std::string& p) { return LibraryStoppedMessage(p, kCrashNames.stackOverflow); }},
        {"fault-hang",
         [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); }},
        // What the library said before the crash, in order, counted.
        {"fault-diagnostics",
         [](const std::string& p) { return LibraryStoppedMessage(p, kCrashNames.abort); },
         "first (2 times)\nsecond"},
    };
}

}  // namespace worker_runs
