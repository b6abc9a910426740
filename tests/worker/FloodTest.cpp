// What the window takes from its worker is bounded: floods from a broken or hijacked worker end
// with a clear message while each step of the window's loop stays short; the verifier's
// thousands of lines on a badly damaged file keep their first lines and their count; a sparse file
// the library loops on is ended by the time its pages on the disk give; another file renamed over
// the one being read is said to be a change. On both systems.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <winioctl.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "DbFixtures.h"
#include "Error.h"
#include "ErrorBox.h"
#include "KillerFiles.h"
#include "ReportBounds.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bounds the floods below are measured against.
static_assert(kMaxReportLines == 25024);
static_assert(kMaxLineBytes == 8192);
static_assert(kMaxReportBytes == 8 << 20);
static_assert(kExitGraceMs == 1000);

// The report run as a window's loop runs it: a step whenever the worker's handle is ready or
// a 100 ms clock ticks, none of them allowed to wait.
struct Stepped {
    worker_runs::Outcome outcome;
    fixtures::HeldClock step;
    Clock::duration took{};
};

// stopAtHeld: the user's stop once the worker says it holds what it meant to.
Stepped StepAsAWindow(const fs::path& file, TestPane& pane, bool stopAtHeld = false) {
    Stepped stepped;
    const auto start = Clock::now();
    try {
        ReportRun run(file.string(), pane);
        const auto giveUp = start + std::chrono::seconds(60);
        for (;;) {
            stepped.step.Restart();
            const bool going = run.Step(0);
            stepped.step.Lap();
            if (!going) {
                break;
            }
            if (stopAtHeld && !pane.lines.empty() && pane.lines.back() == "held") {
                stepped.step.Restart();
                run.Stop();
                stepped.step.Lap();
                stopAtHeld = false;
            }
            if (Clock::now() > giveUp) {
                ADD_FAILURE() << file << ": the report went on past its limits";
                run.Stop();
                continue;
            }
#ifdef _WIN32
            WaitForSingleObject(reinterpret_cast<HANDLE>(run.WaitHandle()), 100);
#else
            pollfd ready = {static_cast<int>(run.WaitHandle()), POLLIN, 0};
            poll(&ready, 1, 100);
#endif
        }
        stepped.outcome.workers = run.WorkersStarted();
        run.Result();
    } catch (const Error& e) {
        stepped.outcome.error = e;
    }
    stepped.took = Clock::now() - start;
    stepped.outcome.lines = pane.lines;
    return stepped;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

using FloodTest = worker_runs::WorkerRunTest;

struct FloodCase {
    std::string description;
    std::function<std::string(const std::string& path)> message;
    // What the details or the pane must show, given the outcome.
    std::function<void(const worker_runs::Outcome&)> check = [](const worker_runs::Outcome&) {};
    int timeLimit = 2;  // seconds
    // What the worker leaves behind: the size of the file it is given, made sparse (its
    // bounds grow with it); stopped by the user once it holds it; the temporary folder.
    std::uintmax_t sparseSize = 0;
    bool stopAtHeld = false;
    std::string temporaryFolder = {};
    // For what a killed worker leaves behind: a step that waits on the system taking it down
    // does no work, so the bound is on the step's wall time (the system took 0.2 s to free a
    // GiB, 0.8 s for 3 GiB of a tmpfs).
    bool leftBehind = false;
};
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.description;
}

std::string FailureText() {  // as the worker builds it
    std::string text = "Error #1: ";
    while (text.size() < kMaxRecordText) {
        text += "the failure's text goes on. ";
    }
    return text.substr(0, kMaxRecordText);
}

std::vector<FloodCase> FloodCases() {
    std::vector<FloodCase> cases = {
        {"diagnostics",  // 100,000 distinct lines, then a crash
         [](const std::string& p) {
             return LibraryStoppedMessage(p, worker_runs::kCrashNames.badAddress);
         },
         [](const worker_runs::Outcome& o) {
             const std::string said = worker_runs::WorkerSaid(o.error->Details());
             EXPECT_EQ(said.rfind("damage 0\ndamage 1\n", 0), 0u) << said.substr(0, 200);
             EXPECT_NE(said.find("\ndamage 999\n... and 99000 more different lines, 99000 "
                                 "lines in all, not shown"),
                       std::string::npos)
                 << said.substr(said.size() - std::min<std::size_t>(said.size(), 300));
             EXPECT_EQ(said.find("damage 1000\n"), std::string::npos);
         },
         30},                    // the crash comes after the lines, late on a loaded machine
        {"diagnostics_endless",  // distinct lines of 64 KiB without end (Wine's pipe is slow)
         [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too much text"); },
         [](const worker_runs::Outcome& o) {
             EXPECT_LT(o.error->Details().size(), kMaxDiagnosticBytes + 4096);
         },
         30},
        {"unconfined",  // 100,000 layers the worker says it ran without
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "too many layers it ran without");
         }},
        {"lines",  // 100,000 lines
         [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too many lines"); },
         [](const worker_runs::Outcome& o) { EXPECT_EQ(o.lines.size(), 25024u); }},
        {"failure",  // a failure of 1 MiB: the box's main text is cut
         [](const std::string&) { return FailureText(); },
         [](const worker_runs::Outcome& o) {
             const std::string shown = ErrorBoxText(o.error->what());
             EXPECT_LE(shown.size(), kMaxBoxText + 64);
             EXPECT_NE(shown.find("more bytes not shown)"), std::string::npos);
         }},
        {"records",  // records of 64 KiB without end
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a line of 65520 bytes");
         },
         [](const worker_runs::Outcome& o) { EXPECT_EQ(o.lines.size(), 1u); }},
        {"long_lines",  // lines of the longest a line may be, without end
         [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too much text"); },
         [](const worker_runs::Outcome& o) {
             EXPECT_EQ(o.lines.size(), 1 + (kMaxReportBytes - o.lines[0].size()) / kMaxLineBytes);
         }},
        {"stderr",  // standard error without end, nothing on the output: the time limit
         [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); },
         [](const worker_runs::Outcome& o) {
             EXPECT_EQ(o.error->Details().find(std::string(64 * 1024 + 1, 'e')), std::string::npos);
         }},
    };
    // What a killed worker leaves for the window to put away: its folder full of files; a GiB
    // of memory, at its time limit or at the user's stop; a mapped sparse 4 GiB file.
    const auto stopped = [](const std::string& p) { return ReportStoppedMessage(p); };
    const auto any = [](const worker_runs::Outcome&) {};
    const auto timeLimit = [](const std::string& p) {
        return TimeLimitMessage(p, std::chrono::seconds(4));
    };
    cases.push_back({"files", timeLimit, any, 4, 0, false, "", true});
    cases.push_back({"memory", timeLimit, any, 4, std::uintmax_t{1} << 30, false, "", true});
    cases.push_back({"memory_stopped", stopped, any, 30, std::uintmax_t{1} << 30, true, "", true});
    cases.push_back({"mapped", stopped, any, 30, std::uintmax_t{4} << 30, true, "", true});
    // Lines of nothing but line breaks: shown escaped, each on one line of the pane.
    for (const auto& [kind, escape] :
         std::vector<std::pair<std::string, std::string>>{{"lf", "\\n"},
                                                          {"cr", "\\r"},
                                                          {"ls", "\\xE2\\x80\\xA8"},
                                                          {"ps", "\\xE2\\x80\\xA9"},
                                                          {"nel", "\\xC2\\x85"}}) {
        cases.push_back(
            {"breaks_" + kind, [](const std::string& p) { return WorkerEndedEarlyMessage(p, 0); },
             [escape = escape](const worker_runs::Outcome& o) {
        // The Windows window's lines are in the ANSI code page: there only the two
        // control characters break a line.
#ifdef _WIN32
                 const std::vector<std::string> breaks = {"\n", "\r"};
#else
                 const std::vector<std::string> breaks = {"\n", "\r", "\xC2\x85", "\xE2\x80\xA8",
                                                          "\xE2\x80\xA9"};
#endif
                 ASSERT_EQ(o.lines.size(), 251u);
                 for (const std::string& line : o.lines) {
                     for (const std::string& raw : breaks) {
                         ASSERT_EQ(line.find(raw), std::string::npos) << line.substr(0, 100);
                     }
                     ASSERT_LE(line.size(), kMaxLineBytes);
                 }
#ifdef _WIN32
                 if (escape.size() > 2) {
                     return;
                 }
#endif
                 // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once a case
                 EXPECT_EQ(o.lines[1].substr(0, 3 * escape.size()), escape + escape + escape);
                 EXPECT_NE(o.lines[1].find("... (cut: a line of "), std::string::npos);
             }});
    }
#ifndef _WIN32
    // Anonymous files written full and kept open: the memory of a tmpfs, freed only once the
    // worker is gone.
    cases.push_back({"unlinked", stopped, any, 30, 0, true, "", true});
    // The output closed, the worker still running. (Under Wine the closed output stays open
    // for the window until the worker exits: the console host Wine starts beside a worker
    // seems to hold a copy.)
    cases.push_back({"held", [](const std::string& p) { return WorkerHeldOnMessage(p, 1000); }});
    // Exited, while a child of its own holds the output open for 20 s more: the report ends
    // with the worker.
    cases.push_back({"orphan", [](const std::string& p) { return WorkerEndedEarlyMessage(p, 9); }});
#endif
    return cases;
}

class FloodTableTest : public FloodTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTableTest, StepsStayShortTheBoxSaysWhyAndTheNextReportIsWhole) {
    std::string name = GetParam().description;
    std::replace(name.begin(), name.end(), '_', '-');
    const fs::path file = dir / ("fault-flood-" + name);
    fixtures::WriteBytes(file, "");
    if (GetParam().sparseSize > 0) {
        std::error_code error;
        fs::resize_file(file, GetParam().sparseSize, error);
        ASSERT_FALSE(error) << error.message();
    }
    const worker_runs::TimeLimit limit(GetParam().timeLimit);
    const worker_runs::TemporaryFolder folder(GetParam().temporaryFolder);
    TestPane pane;
    const Stepped stepped = StepAsAWindow(file, pane, GetParam().stopAtHeld);
    std::cout << "flood " << GetParam().description << ": "
              << (pane.lines.size() > 1 ? pane.lines[1].substr(0, 40) + ", " : "")
              << "longest step " << stepped.step.Longest() << ", ended after " << Ms(stepped.took)
              << " ms, peak memory " << fixtures::PeakMemoryMiB() << " MiB\n";
    ASSERT_TRUE(stepped.outcome.error) << "reported";
    EXPECT_EQ(stepped.outcome.error->what(), GetParam().message(file.string()))
        << stepped.outcome.error->Details().substr(0, 500);
    GetParam().check(stepped.outcome);
    EXPECT_EQ(stepped.step.Overrun(), "");  // a step that takes the flood whole or waits
#ifndef _WIN32  // under Wine a loaded machine's steps take up to 300 ms of their own
    if (GetParam().leftBehind) {
        EXPECT_LT(stepped.step.longestWall, std::chrono::milliseconds(100))
            << "a step waited on what the worker left behind";
    }
#endif
    EXPECT_LT(stepped.took, std::chrono::seconds(8));
#ifndef __SANITIZE_ADDRESS__  // whose quarantine keeps up to 256 MiB of what was freed
    EXPECT_LT(fixtures::PeakMemoryMiB(), 200.0);
#endif
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTableTest, ::testing::ValuesIn(FloodCases()),
                         [](const auto& info) { return info.param.description; });

// A worker killed at its time limit that the system is still taking down (a GiB to free) when
// the user stops the report: the box says the time limit, as it did before the stop.
TEST_F(FloodTest, AStopWhileTheKilledWorkerIsTakenDownKeepsTheTimeLimit) {
    const fs::path file = dir / "fault-flood-memory";
    fixtures::WriteBytes(file, "");
    fs::resize_file(file, std::uintmax_t{1} << 30);
    const worker_runs::TimeLimit limit(2);
    TestPane pane;
    std::optional<Error> error;
    try {
        ReportRun run(file.string(), pane);
        const auto past = Clock::now() + std::chrono::milliseconds(2050);
        bool going = true;
        while (going && Clock::now() < past) {
            going = run.Step(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (going && run.Step(0)) {  // the step that kills it
            run.Stop();
            while (run.Step(100)) {
            }
        }
        run.Result();
    } catch (const Error& e) {
        error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->what(), TimeLimitMessage(file.string(), std::chrono::seconds(2)));
}

// A B-tree of 4 KiB pages whose metadata page claims 512-byte pages: the verifier finds every
// page wrong, in thousands of distinct lines (about 7,000 here, seven times what is kept). Under
// Wine, where each write to the window costs close to a millisecond, the verifier finishes
// within its 5 s only because its findings go out in batches.
TEST_F(FloodTest, TheVerifiersFloodKeepsItsFirstLinesItsCountAndTheVerdict) {
    const fs::path file = dir / "claims-small-pages.db";
    fixtures::MakeBtree(file, {.keys = 3000, .valueSize = 50, .pageSize = 4096});
    {
        std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
        const char small[4] = {0, 2, 0, 0};  // 512, least significant first as this machine
        patch.seekp(20);
        patch.write(small, 4);
    }
    TestPane pane;
    const Stepped stepped = StepAsAWindow(file, pane);
    std::cout << "verifier flood: longest step " << stepped.step.Longest() << ", ended after "
              << Ms(stepped.took) << " ms, peak memory " << fixtures::PeakMemoryMiB() << " MiB\n";
    ASSERT_TRUE(stepped.outcome.error);
    const std::string& details = stepped.outcome.error->Details();
    const std::size_t found = details.find(VerifierFoundHeading() + "\n");
    ASSERT_NE(found, std::string::npos) << details.substr(0, 2000);
    const std::string verdict = details.substr(found);
    EXPECT_NE(verdict.find("Page 0: last_pgno is not correct"), std::string::npos)
        << verdict.substr(0, 500);
    const std::size_t more = verdict.find("\n... and ");
    ASSERT_NE(more, std::string::npos) << "no count of the lines not kept";
    EXPECT_NE(verdict.find(" more different lines, ", more), std::string::npos);
    EXPECT_LT(verdict.size(), kMaxDiagnosticBytes + 4096);
    EXPECT_LT(stepped.took, std::chrono::seconds(5) + std::chrono::seconds(2));
    EXPECT_EQ(stepped.step.Overrun(), "");
}

// A file the library loops on, stretched to 1 TiB with holes: its limit is the floor (the
// shipped limit, 25 s: this test's cost), not the 72 hours its size would give.
TEST_F(FloodTest, ASparseTebibyteTheLibraryLoopsOnIsEndedAtTheFloor) {
    const fs::path file = dir / "sparse-loop.db";
    for (const killers::KillerFile& killer : killers::Table()) {
        if (killer.loops) {
            killer.make(file);
            break;
        }
    }
    std::error_code error;
#ifdef _WIN32
    {
        // Holes only in a file marked sparse; the size set by the system's own call, as the run
        // time's takes 32 bits.
        HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER size;
        size.QuadPart = std::int64_t{1} << 40;
        if (!SetFilePointerEx(handle, size, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
            error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        }
        CloseHandle(handle);
    }
#else
    fs::resize_file(file, std::uintmax_t{1} << 40, error);
#endif
    if (error) {
        GTEST_SKIP() << "no sparse file of 1 TiB here: " << error.message();
    }
    const auto start = Clock::now();
    const worker_runs::Outcome outcome = worker_runs::RunInWorker(file);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(outcome.error) << "reported";
    EXPECT_EQ(outcome.error->what(), TimeLimitMessage(file.string(), std::chrono::seconds(25)));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// The worker sleeps, then crashes; meanwhile a sound file of the same size and time is renamed
// over the one it was given. Its verdict would be that of the other file.
TEST_F(FloodTest, AFileRenamedOverTheOneReadIsAChangeNotTheOthersVerdict) {
    const fs::path good = dir / "sound.db";
    fixtures::MakeBtree(good, {.keys = 300});
    const fs::path file = dir / "fault-crash-late";
    const fs::path other = dir / "other.db";
    fs::copy_file(good, file);
    fs::copy_file(good, other);
    const fs::file_time_type time = fs::last_write_time(good);
    fs::last_write_time(file, time);
    fs::last_write_time(other, time);

    class RenamingPane : public TestPane {
      public:
        RenamingPane(fs::path from, fs::path to) : from_(std::move(from)), to_(std::move(to)) {}
        void Add(const std::string& line) override {
            TestPane::Add(line);
            if (line.rfind("Opened: ", 0) == 0) {
#ifdef _WIN32
                // The worker holds the file the window handed it: Windows moves an open file
                // aside but replaces none.
                fs::rename(to_, fs::path(to_) += ".old");
#endif
                fs::rename(from_, to_);
            }
        }

      private:
        fs::path from_, to_;
    };
    RenamingPane pane(other, file);
    const worker_runs::Outcome outcome = worker_runs::RunInWorker(file, &pane);
    ASSERT_TRUE(outcome.error) << "reported";
    ASSERT_EQ(fs::file_size(file), fs::file_size(good));
    ASSERT_EQ(fs::last_write_time(file), time);
    EXPECT_EQ(outcome.error->what(), FileChangedMessage(file.string()));
    EXPECT_EQ(outcome.error->Details().find(VerifiedSoundLine()), std::string::npos);
}

}  // namespace
