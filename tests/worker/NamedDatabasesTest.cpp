// A file of named databases through the worker, as a window reports it: one worker for the
// whole file, the same lines as the report in this process, every database within the window's
// bounds; a crash in one of them ends the report with the crash's message.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "ReportBounds.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;
using fixtures::NamedDatabase;

static_assert(kMaxNamedDatabases == 1000);  // the line counts below are of 1,001 databases

using NamedWorkerTest = worker_runs::WorkerRunTest;

struct NamedFile {
    std::string description;
    std::function<std::vector<NamedDatabase>()> databases;
    std::size_t lines;
    // The report's time limit in seconds, 0 for the program's own. The rows of a thousand
    // databases are about the lines: under Wine a 32-bit worker takes about as long as the
    // program's 25 s on them on a busy machine.
    int timeLimit = 0;
};
void PrintTo(const NamedFile& c, std::ostream* os) {
    *os << c.description;
}

class NamedWorkerFileTest : public NamedWorkerTest,
                            public ::testing::WithParamInterface<NamedFile> {};

TEST_P(NamedWorkerFileTest, OneWorkerGivesTheLinesOfTheReportInProcess) {
    const fs::path file = dir / "named.db";
    fixtures::MakeNamedDatabases(file, GetParam().databases());
    TestPane inProcess;
    ReportStatistics(file.string(), inProcess);
    ASSERT_EQ(inProcess.lines.size(), GetParam().lines);

    std::optional<worker_runs::TimeLimit> limit;
    if (GetParam().timeLimit > 0) {
        limit.emplace(GetParam().timeLimit);
    }
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    ASSERT_FALSE(seen.error) << seen.error->what() << "\n" << seen.error->Details();
    EXPECT_EQ(seen.lines, inProcess.lines);
    EXPECT_EQ(seen.workers, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NamedWorkerFileTest,
    ::testing::Values(
        NamedFile{"two_btrees_a_hash_and_a_recno",
                  [] {
                      return std::vector<NamedDatabase>{
                          {"plain", DB_BTREE, {.keys = 2000}},
                          {"dups", DB_BTREE, {.keys = 40, .dupsPerKey = 300}},
                          {"hash", DB_HASH, {}, 50},
                          {"recno", DB_RECNO, {}, 50}};
                  },
                  // A B-tree's 3 + 21 lines, a hash's 3 + 1 + 17, a recno's 3 + 1 + 21.
                  23 + 2 * 24 + 21 + 25},
        NamedFile{"names_with_line_breaks_and_bytes_of_no_character",
                  [] {
                      return std::vector<NamedDatabase>{{"new\nline\r", DB_BTREE, {.keys = 2}},
                                                        {"bad\xff\xfe", DB_BTREE, {.keys = 2}},
                                                        {"Données 数据", DB_BTREE, {.keys = 2}}};
                  },
                  23 + 3 * 24},
        NamedFile{"one_more_than_reported",
                  [] {
                      std::vector<NamedDatabase> databases;
                      for (std::size_t i = 0; i <= kMaxNamedDatabases; ++i) {
                          char name[16];
                          std::snprintf(name, sizeof name, "db%04zu", i);
                          databases.push_back({name, DB_BTREE, {.keys = 1}});
                      }
                      return databases;
                  },
                  24024, 120},
        // The most a report can hold, the window's bound: the longest statistics with a kind
        // line in each database.
        NamedFile{"one_more_recno_than_reported",
                  [] {
                      std::vector<NamedDatabase> databases;
                      for (std::size_t i = 0; i <= kMaxNamedDatabases; ++i) {
                          char name[16];
                          std::snprintf(name, sizeof name, "db%04zu", i);
                          databases.push_back({name, DB_RECNO, {}, 1});
                      }
                      return databases;
                  },
                  25024, 120}),
    [](const auto& info) { return info.param.description; });

TEST_F(NamedWorkerTest, CrashInANamedDatabaseEndsTheReportAndTheNextIsWhole) {
    const fs::path file = dir / "named-crash.db";
    killers::NamedRootRecursion(file);
    const auto killer = std::find_if(killers::Table().begin(), killers::Table().end(),
                                     [](const auto& k) { return k.name == "root_recursion"; });
    ASSERT_NE(killer, killers::Table().end());

    worker_runs::TimeLimit limit(10);
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    ASSERT_TRUE(seen.error) << "the report of a database the library crashes on went through";
    EXPECT_EQ(std::string(seen.error->what()), LibraryStoppedMessage(file.string(), killer->crash));
    // The pane keeps what came, the lines of the report up to the heading of the database the
    // library was reading: the worker sends them together, never later than a moment after
    // they came, and the file's first two lines before the library reads anything.
    std::vector<std::string> upToCrash = {"Opened: " + file.string(), ""};
    for (const std::string& name : {std::string(), std::string("a_before")}) {
        if (!name.empty()) {
            upToCrash.insert(upToCrash.end(), {"", "Database: " + name, ""});
        }
        const std::vector<std::string> stats = fixtures::LibraryStatLines(file, name);
        upToCrash.insert(upToCrash.end(), stats.begin(), stats.end());
    }
    upToCrash.insert(upToCrash.end(), {"", "Database: b_crash", ""});
    ASSERT_GE(seen.lines.size(), 2u);
    ASSERT_LE(seen.lines.size(), upToCrash.size());
    EXPECT_TRUE(std::equal(seen.lines.begin(), seen.lines.end(), upToCrash.begin()));

    const fs::path good = dir / "good.db";
    fixtures::MakeNamedDatabases(good,
                                 {{"one", DB_BTREE, {.keys = 5}}, {"two", DB_BTREE, {.keys = 6}}});
    TestPane inProcess;
    ReportStatistics(good.string(), inProcess);
    const worker_runs::Outcome next = worker_runs::RunInWorker(good);
    ASSERT_FALSE(next.error) << next.error->what();
    EXPECT_EQ(next.lines, inProcess.lines);
    EXPECT_EQ(next.lines.size(), 23u + 2 * 24);
}

}  // namespace
