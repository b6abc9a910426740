// The report as the windows run it: in a worker process, whose crash, endless loop, damaged
// answer or absence the window survives and explains.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "ChildReport.h"
#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "RunMessages.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

using worker_runs::FaultCase;
using worker_runs::Outcome;
using worker_runs::RunInWorker;
using worker_runs::TimeLimit;

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }

    void ExpectGoodFileWhole() { worker_runs::ExpectGoodFileWhole(dir.Path()); }

    fixtures::TempDir dir;
};

// --- the records ---------------------------------------------------------------------------

struct RecordCase {
    std::string description;
    Record record;
};

std::vector<RecordCase> RecordCases() {
    return {
        {"report_request", {RecordKind::Report, 0, "/tmp/a b/\xe9t\xe9.db"}},
        {"empty_line", {RecordKind::Line, 0, ""}},
        {"line_with_nul", {RecordKind::Line, 0, std::string("a\0b", 3)}},
        {"diagnostic", {RecordKind::Diagnostic, 0, "BDB0004 fop_read_meta: file: unexpected"}},
        {"finished", {RecordKind::Finished, 0, ""}},
        {"failed_negative_code", {RecordKind::Failed, -30973, "Error #-30973: BDB0087"}},
        {"longest_text", {RecordKind::Line, 0, std::string(kMaxRecordText, 'x')}},
        {"kind_encrypted", {RecordKind::Kind, DB_UNKNOWN, "", 4096, true, 0x62310500, 255}},
    };
}

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.description;
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

// Every split of the stream gives the same records: a reader must not care how the pipe cuts.
TEST_P(RecordTest, RoundTripsWhateverPiecesTheStreamComesIn) {
    const Record& sent = GetParam().record;
    const std::string bytes = EncodeRecord(sent) + EncodeRecord({RecordKind::Finished, 0, ""});
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, bytes.size()}) {
        RecordReader reader;
        std::vector<Record> got;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.Feed(std::string_view(bytes).substr(at, piece));
            while (std::optional<Record> record = reader.Next()) {
                got.push_back(*record);
            }
        }
        ASSERT_EQ(got.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(got[0].kind, sent.kind);
        EXPECT_EQ(got[0].code, sent.code);
        EXPECT_EQ(got[0].text, sent.text);
        EXPECT_EQ(got[0].pageSize, sent.pageSize);
        EXPECT_EQ(got[0].swapped, sent.swapped);
        EXPECT_EQ(got[0].magic, sent.magic);
        EXPECT_EQ(got[0].encryption, sent.encryption);
        EXPECT_FALSE(reader.MidRecord());
    }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return info.param.description; });

TEST(RecordStreamTest, DamageIsToldFromARecordNotYetWhole) {
    RecordReader cut;
    cut.Feed(EncodeRecord({RecordKind::Line, 0, "twelve bytes"}).substr(0, 7));
    EXPECT_FALSE(cut.Next());
    EXPECT_TRUE(cut.MidRecord());

    RecordReader unknown;
    unknown.Feed("X");
    EXPECT_THROW(unknown.Next(), Error);

    RecordReader tooLong;  // a length past the cap is refused before anything is kept of it
    tooLong.Feed(std::string("L\x01\x00\x10\x00", 5));
    EXPECT_THROW(tooLong.Next(), Error);

    // The metadata page's encryption byte is one byte.
    RecordReader wideByte;
    wideByte.Feed(EncodeRecord({RecordKind::Kind, DB_UNKNOWN, "", 4096, false, DB_BTREEMAGIC, 256}));
    EXPECT_THROW(wideByte.Next(), Error);

    // A text past the cap is cut to it when written, so it always reads back.
    RecordReader capped;
    capped.Feed(EncodeRecord({RecordKind::Line, 0, std::string(kMaxRecordText + 5, 'y')}));
    const std::optional<Record> record = capped.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text.size(), kMaxRecordText);
}

// --- files that kill the library -----------------------------------------------------------

class KillerTest : public WorkerTest, public ::testing::WithParamInterface<killers::KillerFile> {};

TEST_P(KillerTest, TheLibraryAloneDiesOnItTheWindowSaysWhyAndGoesOn) {
    const killers::KillerFile& killer = GetParam();
    const fs::path file = dir / (killer.name + ".db");
    killer.make(file);
    const std::string before = fixtures::ReadBytes(file);

    // The fixture must still kill the library where it runs in the caller's own process.
    const ChildReport alone = ReportInChild(file.string(), {.timeoutSeconds = 5});
    ASSERT_EQ(alone.outcome, killer.loops ? ChildReport::TimedOut : ChildReport::Crashed)
        << "the library alone: " << alone.message;

    // A crash comes when the recursion has used up the stack, later on a loaded machine: only
    // the looping file waits for its limit, so the crashing ones get a limit they never reach.
    const int seconds = killer.loops ? 3 : 30;
    const TimeLimit limit(seconds);
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error) << "reported";
    const std::string expected = killer.loops
                                     ? TimeLimitMessage(file.string(), std::chrono::seconds(seconds))
                                     : LibraryStoppedMessage(file.string(), killer.crash);
    EXPECT_EQ(outcome.error->what(), expected);
    // The pane keeps what the worker sent before it went.
    ASSERT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[0], "Opened: " + file.string());
    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the file changed";
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Files, KillerTest, ::testing::ValuesIn(killers::Table()),
                         [](const auto& info) { return info.param.name; });

// A file that another process cuts short while the library reads it through the map: the
// worker dies of a bus error, and the box says the file changed.
TEST_F(WorkerTest, FileCutShortUnderTheMapIsSaidToHaveChanged) {
    const fs::path file = dir / "cut-while-read.db";
    fixtures::MakeBtree(file, {.keys = 1500000});
    const ChildReport whole = ReportInChild(file.string(), {.timeoutSeconds = 60});
    ASSERT_EQ(whole.outcome, ChildReport::Reported);

    // Cut it the moment the worker says it has opened it, before its walk can end.
    class CuttingPane : public TestPane {
      public:
        explicit CuttingPane(fs::path file) : file_(std::move(file)) {}
        void Add(const std::string& line) override {
            TestPane::Add(line);
            if (line.rfind("Opened: ", 0) == 0) {
                fs::resize_file(file_, 8192);
            }
        }

      private:
        fs::path file_;
    };
    int changed = 0;
    for (int attempt = 0; attempt < 4 && changed == 0; ++attempt) {
        fixtures::MakeBtree(file, {.keys = 1500000});
        CuttingPane pane(file);
        const Outcome outcome = RunInWorker(file, &pane);
        ASSERT_TRUE(outcome.error) << "a file cut to 8 KiB was reported whole";
        const std::string message = outcome.error->what();
        if (message == FileChangedMessage(file.string())) {
            ++changed;
        } else {
            // The walk reached the cut through a read that failed instead.
            EXPECT_EQ(message.rfind("Error #", 0), 0u) << message;
        }
    }
    EXPECT_EQ(changed, 1) << "the worker never died of the cut";
    ExpectGoodFileWhole();
}

// --- the worker's own failures -------------------------------------------------------------

class FaultTest : public WorkerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ClearMessageAndTheNextReportIsWhole) {
    const fs::path file = dir / GetParam().fault;
    fixtures::WriteBytes(file, "");
    const TimeLimit limit(2);
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error) << "reported";
    EXPECT_EQ(outcome.error->what(), GetParam().message(file.string()));
    EXPECT_EQ(worker_runs::WorkerSaid(outcome.error->Details()), GetParam().details);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Opened: " + file.string()});
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(worker_runs::FaultCases(
                                                     "a segmentation fault", "a segmentation fault",
                                                     "an abort")),
                         [](const auto& info) {
                             std::string name = info.param.fault.substr(6);
                             return name;
                         });

// The user's stop ends the worker at once; the pane keeps what had come.
TEST_F(WorkerTest, StopEndsTheWorkerAndSaysSo) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    TestPane pane;
    ReportRun run(file.string(), pane);
    while (pane.lines.empty()) {
        ASSERT_TRUE(run.Step(1000));
    }
    run.Stop();
    EXPECT_FALSE(run.Step(0));
    try {
        run.Result();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), ReportStoppedMessage(file.string()));
    }
    EXPECT_EQ(pane.lines, std::vector<std::string>{"Opened: " + file.string()});
}

// A path may hold a line break: the report is whole, its first line shows the break escaped,
// one line in the pane as every other.
TEST_F(WorkerTest, APathWithLineBreaksIsReportedWholeOnItsOneLine) {
    const std::pair<std::string, std::string> names[] = {
        {"two\nlines.db", "two\\nlines.db"},
        {"cr\rand\xE2\x80\xA8separator.db", "cr\\rand\\xE2\\x80\\xA8separator.db"},
    };
    for (const auto& [name, shown] : names) {
        const fs::path file = dir / name;
        fixtures::MakeBtree(file, {.keys = 500});
        const Outcome outcome = RunInWorker(file);
        ASSERT_FALSE(outcome.error) << outcome.error->what();
        ASSERT_EQ(outcome.lines.size(), 23u);
        EXPECT_EQ(outcome.lines[0], "Opened: " + file.parent_path().string() + "/" + shown);
        EXPECT_EQ(outcome.lines[1], "");
        EXPECT_EQ(outcome.lines[5], "nkeys        500");
    }
}

// The library's own errors come back exactly as they are raised in the caller's process.
TEST_F(WorkerTest, LibraryErrorsAndReportsAreThoseOfTheLibraryInProcess) {
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 700, .dupsPerKey = 3});
    const fs::path random = dir / "random.db";
    fixtures::WriteBytes(random, fixtures::RandomBytes(8192, 7));
    for (const fs::path& file : {good, random, dir / "missing.db"}) {
        TestPane inProcess;
        std::optional<Error> inProcessError;
        try {
            ReportStatistics(file.string(), inProcess);
        } catch (const Error& e) {
            inProcessError = e;
        }
        const Outcome outcome = RunInWorker(file);
        EXPECT_EQ(outcome.lines, inProcess.lines) << file;
        ASSERT_EQ(outcome.error.has_value(), inProcessError.has_value()) << file;
        if (inProcessError) {
            EXPECT_EQ(outcome.error->what(), std::string(inProcessError->what()));
            EXPECT_EQ(outcome.error->Details(), inProcessError->Details());
            EXPECT_EQ(outcome.error->Code(), inProcessError->Code());
        }
    }
}

// --- the worker's life ---------------------------------------------------------------------

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(WorkerTest, TenThousandReportsLeaveNoDescriptorMemoryOrChildBehind) {
    const fs::path file = dir / "small.db";
    fixtures::MakeBtree(file, {.keys = 50});
    for (int i = 0; i < 100; ++i) {  // the allocator's and the loader's first growth
        ASSERT_FALSE(RunInWorker(file).error);
    }
    const int descriptors = OpenDescriptors();
    const long resident = ResidentKiB();
    for (int i = 0; i < 10000; ++i) {
        const Outcome outcome = RunInWorker(file);
        ASSERT_FALSE(outcome.error) << i << ": " << outcome.error->what();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_LT(ResidentKiB() - resident, 512) << "KiB grown over 10,000 reports";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left behind";
}

// Workers of this process, by their parent.
std::vector<pid_t> WorkersOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(quillmere-repor") == std::string::npos) {
            continue;
        }
        const pid_t ppid = std::stoi(line.substr(close + 4));
        if (ppid == parent) {
            found.push_back(std::stoi(line));
        }
    }
    return found;
}

TEST_F(WorkerTest, AWorkerDiesWithItsWindow) {
    const fs::path file = dir / "fault-hang";
    fixtures::WriteBytes(file, "");
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        TestPane pane;
        try {
            ReportInWorker(file.string(), pane);
        } catch (...) {
        }
        _exit(0);
    }
    std::vector<pid_t> workers;
    for (int i = 0; i < 500 && workers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = WorkersOf(window);
    }
    ASSERT_EQ(workers.size(), 1u);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);
    // Gone, or dead and waiting for whoever adopted it to reap it.
    const auto gone = [pid = workers[0]] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    for (int i = 0; i < 500 && !gone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone()) << "the worker outlived its window";
}

// The worker is looked for in the program's own folder only: a copy of this test program in a
// folder of its own reports through whatever worker that folder holds.
struct StartCase {
    std::string description;
    void (*place)(const fs::path& worker);
    std::string reason;
};

std::vector<StartCase> StartCases() {
    return {
        {"missing", [](const fs::path&) {}, std::strerror(ENOENT)},
        {"not_executable",
         [](const fs::path& worker) {
             fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "quillmere-report",
                           worker);
             fs::permissions(worker, fs::perms::owner_read | fs::perms::owner_write);
         },
         std::strerror(EACCES)},
        {"not_a_program",
         [](const fs::path& worker) {
             fixtures::WriteBytes(worker, "\x7f" "ELF but nothing after it");
             fs::permissions(worker, fs::perms::owner_all);
         },
         std::strerror(ENOEXEC)},
    };
}

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.description;
}

class WorkerStartTest : public WorkerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(WorkerStartTest, AWorkerThatCannotStartIsNamedInTheBox) {
    const fs::path folder = dir / "program";
    fs::create_directory(folder);
    const fs::path program = folder / "worker_tests";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    GetParam().place(folder / "quillmere-report");
    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 10});

    const std::string command = program.string() + " --report " + good.string();
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    EXPECT_EQ(pclose(out), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line),
              WorkerNotStartedMessage((folder / "quillmere-report").string(), GetParam().reason) +
                  "\n");
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerStartTest, ::testing::ValuesIn(StartCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
