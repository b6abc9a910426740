// The report as the windows run it: in a worker process, whose crash, endless loop, damaged
// answer or absence the window survives and explains; on Windows with no crash dialog and no
// debugger left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "Progress.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "SystemRuns.h"
#include "TestPane.h"
#include "WorkerProcess.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ChildReport.h"
#endif

namespace {

namespace fs = std::filesystem;

using worker_runs::FaultCase;
using worker_runs::Outcome;
using worker_runs::RunInWorker;
using worker_runs::TimeLimit;
using WorkerTest = worker_runs::WorkerRunTest;
using namespace std::literals;

class KillerTest : public WorkerTest, public ::testing::WithParamInterface<killers::KillerFile> {};

TEST_P(KillerTest, TheLibraryAloneDiesOnItTheWindowSaysWhyAndGoesOn) {
    const killers::KillerFile& killer = GetParam();
    const fs::path file = dir / (killer.name + ".db");
    killer.make(file);
    const std::string before = fixtures::ReadBytes(file);

    // The fixture must still kill the library where it runs in the caller's own process.
    const system_runs::Alone alone = system_runs::ReportAlone(file, killer.loops ? 5 : 10);
    ASSERT_EQ(alone.end, killer.loops ? system_runs::Alone::RanOn : system_runs::Alone::Crashed)
        << "the library alone: " << alone.said;
    if (!alone.cause.empty()) {
        EXPECT_EQ(alone.cause, killer.crash);
    }

    // A crash comes when the recursion has used up the stack, later on a loaded machine: only
    // the looping file waits for its limit, so the crashing ones get a limit they never reach.
    const int seconds = killer.loops ? 3 : 30;
    const TimeLimit limit(seconds);
    const Outcome outcome = RunInWorker(file);
    ASSERT_TRUE(outcome.error) << "reported";
    EXPECT_EQ(outcome.error->what(),
              killer.loops ? TimeLimitMessage(file.string(), std::chrono::seconds(seconds))
                           : LibraryStoppedMessage(file.string(), killer.crash));
    // The pane keeps what the worker sent before it went.
    ASSERT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[0], "Opened: " + file.string());
    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the file changed";
    system_runs::ExpectNoDebugger();
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Files, KillerTest, ::testing::ValuesIn(killers::Table()),
                         [](const auto& info) { return info.param.name; });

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
    system_runs::ExpectNoDebugger();
    ExpectGoodFileWhole();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(worker_runs::FaultCases()),
                         [](const auto& info) { return info.param.fault.substr(6); });

#ifdef _WIN32
TEST(CrashCauseTest, NamesTheExceptionCodes) {
    EXPECT_EQ(CrashCause(0xC0000005), "an access violation");
    EXPECT_EQ(CrashCause(0xC00000FD), "a stack overflow");
    EXPECT_EQ(CrashCause(0xC0000006), "an in-page error");
    EXPECT_EQ(CrashCause(0xC0000135), "exception 0xC0000135");
}
#else
// Windows cannot cut a file short while it is mapped, and its names hold no line break.

// A file that another process cuts short while the library reads it through the map (a queue,
// which the library maps itself): the worker dies of a bus error, and the box says the file
// changed.
TEST_F(WorkerTest, FileCutShortUnderTheMapIsSaidToHaveChanged) {
    const fs::path file = dir / "cut-while-read.db";
    const fixtures::KindShape queue{.type = DB_QUEUE, .records = 4000000, .valueSize = 24};
    fixtures::MakeKind(file, queue);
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
        fixtures::MakeKind(file, queue);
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

// The report's time follows the bytes the file takes on the disk, as the window reads them from
// the system: a sparse file's holes cost the library nothing, and blocks kept past a file's end
// are never read.
TEST_F(WorkerTest, TheTimeLimitFollowsTheBytesOnTheDisk) {
    constexpr off_t kMiB = off_t{1} << 20;
    struct Case {
        const char* description;
        off_t size;       // as the file says
        off_t allocated;  // from its start
        long long seconds;
    };
    const Case cases[] = {
        {"120 MiB, all on the disk", 120 * kMiB, 120 * kMiB, 30},
        {"10 GiB, its first 120 MiB on the disk", 10240 * kMiB, 120 * kMiB, 30},
        {"10 GiB of holes", 10240 * kMiB, 0, 25},
        {"one page, 120 MiB kept past its end", 4096, 120 * kMiB, 25},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / "sized.db";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        int failed = ftruncate(fd, c.size);
        if (failed == 0 && c.allocated > 0) {
            failed = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, c.allocated);
        }
        const int error = errno;
        struct stat status {};
        fstat(fd, &status);
        close(fd);
        if (failed != 0 && error == EOPNOTSUPP) {
            GTEST_SKIP() << "this file system allocates no blocks ahead";
        }
        ASSERT_EQ(failed, 0) << c.description << ": " << std::strerror(error);
        // The file is as the case says, give or take the system's own blocks.
        ASSERT_EQ(status.st_size, c.size) << c.description;
        const off_t onDisk = static_cast<off_t>(status.st_blocks) * 512;
        ASSERT_GE(onDisk, c.allocated) << c.description;
        ASSERT_LT(onDisk, c.allocated + kMiB) << c.description;

        TestPane pane;
        ReportRun run(file.string(), pane);
        EXPECT_EQ(run.TimeLimit().count(), c.seconds) << c.description;
        run.Stop();
    }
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

// The rows below are kept to the Linux build for now; nothing in them is Linux's own.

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
        {"kind_opened", {RecordKind::Kind, DB_HASH, "", 512, false, DB_HASHMAGIC, 0, true}},
        {"progress", {RecordKind::Progress, 0, "", 0, false, 0, 0, false, 1536, 44237}},
        {"progress_whole_of_the_largest",
         {RecordKind::Progress, 0, "", 0, false, 0, 0, false, 0xFFFFFFFF, 0xFFFFFFFF}},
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
        EXPECT_EQ(got[0].opened, sent.opened);
        EXPECT_EQ(got[0].doneKiB, sent.doneKiB);
        EXPECT_EQ(got[0].totalKiB, sent.totalKiB);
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
    wideByte.Feed(
        EncodeRecord({RecordKind::Kind, DB_UNKNOWN, "", 4096, false, DB_BTREEMAGIC, 256}));
    EXPECT_THROW(wideByte.Next(), Error);

    // A progress past the file's size, or of a file of no size, is no worker's.
    RecordReader pastTheWhole;
    pastTheWhole.Feed(EncodeRecord({RecordKind::Progress, 0, "", 0, false, 0, 0, false, 101, 100}));
    EXPECT_THROW(pastTheWhole.Next(), Error);
    RecordReader ofNothing;
    ofNothing.Feed(EncodeRecord({RecordKind::Progress, 0, "", 0, false, 0, 0, false, 0, 0}));
    EXPECT_THROW(ofNothing.Next(), Error);

    // A text past the cap is cut to it when written, so it always reads back.
    RecordReader capped;
    capped.Feed(EncodeRecord({RecordKind::Line, 0, std::string(kMaxRecordText + 5, 'y')}));
    const std::optional<Record> record = capped.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text.size(), kMaxRecordText);
}

// The request carries the password as its second text, bounded like every text; the worker
// takes exactly one request and nothing after it.
TEST(RequestTest, ThePasswordTravelsInTheRequestAlone) {
    Secret password(5);
    ASSERT_TRUE(password.Append("p\0sst"sv));
    EXPECT_FALSE(password.Append("!"));  // past its room: nothing more, no growth
    const Secret bytes = EncodeRequest(RecordKind::Identify, "/a b.db", password);
    EXPECT_EQ(bytes.View(), std::string("I\x07\0\0\0/a b.db\x05\0\0\0p\0sst", 21));
    RecordKind kind = RecordKind::Report;
    std::string path;
    Secret taken;
    ASSERT_TRUE(DecodeRequest(bytes.View(), kind, path, taken));
    EXPECT_EQ(kind, RecordKind::Identify);
    EXPECT_EQ(path, "/a b.db");
    EXPECT_EQ(taken.View(), "p\0sst"sv);

    // The record without a password, as the encoder of every record writes a request.
    ASSERT_TRUE(DecodeRequest(EncodeRecord({RecordKind::Report, 0, "/x.db"}), kind, path, taken));
    EXPECT_TRUE(taken.Empty());
    // A reader of records reads past a password, and leaves no copy in its buffer.
    RecordReader reader;
    reader.Feed(bytes.View());
    const std::optional<Record> read = reader.Next();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "/a b.db");
    EXPECT_FALSE(reader.MidRecord());

    const std::string whole(bytes.View());
    EXPECT_FALSE(DecodeRequest(whole + "x", kind, path, taken)) << "bytes after the request";
    EXPECT_FALSE(DecodeRequest(whole.substr(0, whole.size() - 1), kind, path, taken));
    EXPECT_FALSE(DecodeRequest("L" + whole.substr(1), kind, path, taken)) << "not a request";

    Secret longest(kMaxPasswordBytes + 1);
    ASSERT_TRUE(longest.Append(std::string(kMaxPasswordBytes, 'x')));
    EXPECT_NO_THROW(EncodeRequest(RecordKind::Report, "/x", longest));
    ASSERT_TRUE(longest.Append("x"));
    EXPECT_THROW(EncodeRequest(RecordKind::Report, "/x", longest), Error);
    std::string tooLong = "P" + std::string("\x02\0\0\0/x", 6) + std::string("\x01\0\x01\0", 4) +
                          std::string(kMaxPasswordBytes + 1, 'x');
    EXPECT_FALSE(DecodeRequest(tooLong, kind, path, taken)) << "a password past its bound";
}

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
            // After the line naming the file: random bytes are no database.
            const std::string named =
                (file == random ? "Not a Berkeley DB database: " : "File: ") + file.string();
            EXPECT_EQ(outcome.error->Details(), inProcessError->Details().empty()
                                                    ? named
                                                    : named + "\n" + inProcessError->Details());
            EXPECT_EQ(outcome.error->Code(), inProcessError->Code());
        }
    }
}
#endif

// A report that reads for more than a second says how far it has come, as the window shows it:
// read from a slow source (the test build of the worker makes each MiB take 40 ms more; on
// Windows it is read through the library's cache, as a file past the map's bound is), a few
// times a second, never back, kept to the file's size, and nothing once it has ended; the
// report is the library's as ever.
TEST_F(WorkerTest, ALongReportSaysHowFarItHasCome) {
    const fs::path file = dir / "slow-btree.db";
    fixtures::MakeBtree(file, {.keys = 1000000, .valueSize = 24});
    TestPane pane;
    // Taken before the run starts its own clock, so the line's delay is never measured short.
    const auto start = std::chrono::steady_clock::now();
    ReportRun run(file.string(), pane);
    std::vector<std::string> said;
    std::chrono::steady_clock::duration firstAt{};
    while (run.Step(20)) {
        if (std::string text = run.ProgressText();
            !text.empty() && (said.empty() || said.back() != text)) {
            if (said.empty()) {
                firstAt = std::chrono::steady_clock::now() - start;
            }
            said.push_back(std::move(text));
        }
    }
    run.Result();
    EXPECT_EQ(run.ProgressText(), "");
    ASSERT_EQ(pane.lines.size(), 23u);
    EXPECT_EQ(pane.lines[5], "nkeys        1000000");
    ASSERT_GE(said.size(), 3u) << "not said a few times a second";
    // The same records make a smaller file on Windows, whose library lays out its pages
    // otherwise.
#ifdef _WIN32
    const std::string fileSize = "42.6 MiB";
#else
    const std::string fileSize = "43.2 MiB";
#endif
    EXPECT_GE(firstAt, std::chrono::milliseconds(1000)) << "said of a report under a second";
    int last = -1;
    for (const std::string& text : said) {
        int percent = -1;
        double done = 0;
        char rest[32] = {};
        ASSERT_EQ(std::sscanf(text.c_str(), "Read %d %% of the file (%lf of %31[^)])", &percent,
                              &done, rest),
                  3)
            << text;
        EXPECT_EQ(std::string(rest), fileSize) << text;
        EXPECT_GE(percent, last) << "went back: " << text;
        EXPECT_LT(percent, 100) << text;
        EXPECT_LE(done, std::stod(fileSize)) << text;
        last = percent;
    }
}

// The progress as both windows show it.
TEST(ProgressLineTest, SaysTheShareReadInTheFilesUnit) {
    EXPECT_EQ(ProgressLine(0, 1), "Read 0 % of the file (0.0 of 1.0 KiB)");
    EXPECT_EQ(ProgressLine(22118, 44237), "Read 49 % of the file (21.6 of 43.2 MiB)");
    EXPECT_EQ(ProgressLine(4509715, 4509716), "Read 99 % of the file (4.3 of 4.3 GiB)");
    EXPECT_EQ(ProgressLine(0xFFFFFFFF, 0xFFFFFFFF),
              "Read 100 % of the file (4096.0 of 4096.0 GiB)");
}

}  // namespace
