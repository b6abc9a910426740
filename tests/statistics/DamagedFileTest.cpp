// Valid files with bytes changed by a seeded generator (in the metadata page, in page headers,
// anywhere), each reported in a child process with a time limit. No report may hang or change
// its file, and a crash may only lie inside the library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "ChildReport.h"
#include "DbFixtures.h"
#include "DbLoader.h"
#include "Error.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

// Copies drawn in the first test; each one costs a child process.
constexpr int kCopies = 3000;
// A fixed seed makes a copy number from a failure message reproducible, as long as the base files,
// the order of the draws and the standard library stay the same.
constexpr std::uint32_t kSeed = 20261220;

// A sound file to damage. The test copies pageSize into the shape before it builds the tree, and
// bytes keeps the undamaged content in memory so that every copy starts from it.
struct Base {
    std::string name;
    fixtures::BtreeShape shape;
    std::size_t pageSize;
    std::string bytes;
};

// The innermost frame that is not the C library's signal return: "module(function+offset)",
// without the address, which differs from run to run.
std::string TopFrame(const std::string& frames) {
    // For a first line in libc.so.6 and a second "libdb.so(f+0x1)[0x7f12]", the loop passes the
    // first and the result is "libdb.so(f+0x1)". If every line is in libc.so the last one is
    // returned, and empty input gives an empty string, which the callers' check for libdb then
    // fails.
    std::size_t start = 0;
    std::string frame;
    while (start < frames.size()) {
        std::size_t end = frames.find('\n', start);
        frame = frames.substr(start, end - start);
        if (frame.find("libc.so") == std::string::npos) {
            break;
        }
        // A last line without a line break has no end position, so start is set to the size to
        // finish the loop.
        start = end == std::string::npos ? frames.size() : end + 1;
    }
    return frame.substr(0, frame.find('['));
}

// A copy with one to four bytes changed: all in the metadata page, all in page headers, or
// anywhere.
std::string Damaged(const std::string& base, std::size_t pageSize, std::mt19937& random) {
    // The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap
    // round to the largest value.
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::string bytes = base;
    const std::size_t pages = bytes.size() / pageSize;
    const int changes = 1 + static_cast<int>(below(4));
    // Drawn once, outside the loop, so that all the changes of one copy fall in the same kind of
    // place.
    const std::size_t where = below(3);
    for (int c = 0; c < changes; ++c) {
        // The first choice stays within the first 512 bytes of the file. The second takes a page
        // and one of its first 26 bytes: page 3 and byte 10 with pages of 4096 give 3 * 4096 + 10
        // = 12298. The third takes any byte.
        std::size_t offset = where == 0   ? below(512)
                             : where == 1 ? below(pages) * pageSize + below(26)
                                          : below(bytes.size());
        // The cast keeps the low eight bits of the 32-bit draw.
        bytes[offset] = static_cast<char>(random());
    }
    return bytes;
}

// Builds three sound trees, then damages one picked at random for each copy, reports it in a child
// and sorts the outcome. A refusal or a crash inside the library is only counted; a hang, a
// changed file or a crash elsewhere fails.
TEST(DamagedFileTest, NoReportHangsChangesItsFileOrCrashesOutsideTheLibrary) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    std::vector<Base> bases = {
        {"small", {.keys = 40}, 4096, ""},
        {"deep", {.keys = 3000, .dupsPerKey = 3, .valueSize = 60}, 512, ""},
        {"overflow", {.keys = 60, .valueSize = 3000}, 4096, ""},
    };
    for (Base& base : bases) {
        // The shapes above leave the page size out, so it is set here from the one value that
        // Damaged also uses to find the page headers.
        base.shape.pageSize = static_cast<std::uint32_t>(base.pageSize);
        fixtures::MakeBtree(dir / (base.name + ".db"), base.shape);
        base.bytes = fixtures::ReadBytes(dir / (base.name + ".db"));
    }

    // One generator serves both the choice of the base and the damage, so an extra draw anywhere
    // changes all the copies that follow.
    std::mt19937 random(kSeed);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::map<ChildReport::Outcome, int> outcomes;
    std::map<std::string, int> crashes;
    const fs::path file = dir / "damaged.db";
    for (int copy = 0; copy < kCopies; ++copy) {
        const Base& base = bases[below(bases.size())];
        const std::string bytes = Damaged(base.bytes, base.pageSize, random);
        // Every copy overwrites the same path; its content stays in bytes for the comparison after
        // the report.
        fixtures::WriteBytes(file, bytes);

        ChildReport child = ReportInChild(file.string(), {.timeoutSeconds = 10});
        ++outcomes[child.outcome];
        ASSERT_NE(child.outcome, ChildReport::TimedOut) << "copy " << copy << " hung";
        // Stops the test on the first changed file; the message gives the copy's number.
        ASSERT_EQ(fixtures::ReadBytes(file), bytes) << "copy " << copy << " was changed";
        if (child.outcome == ChildReport::Crashed) {
            const std::string top = TopFrame(child.crashFrames);
            // The address is already cut off, so crashes at the same place share one key and are
            // counted together.
            ++crashes["signal " + std::to_string(child.signal) + " in " + top];
            EXPECT_NE(top.find("libdb"), std::string::npos)
                << "copy " << copy << " crashed outside the library:\n"
                << child.crashFrames;
        }
    }

    // Looking up an outcome that did not occur adds it with 0, so each of the four numbers can be
    // printed without a check.
    std::cout << kCopies << " damaged copies (seed " << kSeed
              << "): " << outcomes[ChildReport::Reported] << " reported, "
              << outcomes[ChildReport::Refused] << " refused with an error, "
              << outcomes[ChildReport::Crashed] << " crashed inside the library, "
              << outcomes[ChildReport::TimedOut] << " hung\n";
    for (const auto& [where, count] : crashes) {
        std::cout << "  " << count << " x " << where << "\n";
    }
}

// The same damaged copies, small and large, through the worker as the windows run them: this
// process, in the window's place, outlives every one; the library's crashes and endless loops
// end their worker alone, within the time limit; no file changes.
TEST(DamagedFileTest, ThroughTheWorkerTheWindowOutlivesEveryCopy) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    // bytes has a default so that the list below can leave it out; it is filled once the tree is
    // built.
    struct Source {
        std::string name;
        fixtures::BtreeShape shape;
        int copies;
        std::string bytes = {};
    };
    // The large tree gets 40 copies instead of 1000 because each copy is written, reported and
    // read back in full.
    std::vector<Source> sources = {
        {"small", {.keys = 40, .pageSize = 4096}, 1000},
        {"deep", {.keys = 3000, .dupsPerKey = 3, .valueSize = 60, .pageSize = 512}, 1000},
        {"large", {.keys = 800000, .pageSize = 4096}, 40},
    };
    // Set before the first worker starts, replacing any value from outside, and removed at the end
    // so that later tests in this process do not get it.
    setenv("QUILLMERE_REPORT_TIME_LIMIT", "10", 1);
    const fs::path file = dir / "damaged.db";
    // Another seed than the first test's, so the damage follows a different sequence.
    std::mt19937 random(kSeed + 1);
    for (Source& source : sources) {
        // The path still holds the last damaged copy of the previous source, and the new tree must
        // not be built on top of it. On the first pass there is no file, which is no error for
        // remove.
        fs::remove(file);
        fixtures::MakeBtree(file, source.shape);
        source.bytes = fixtures::ReadBytes(file);
        std::map<std::string, int> outcomes;
        for (int copy = 0; copy < source.copies; ++copy) {
            const std::string bytes = Damaged(source.bytes, source.shape.pageSize, random);
            fixtures::WriteBytes(file, bytes);
            TestPane pane;
            // Stands unless ReportInWorker throws: coming back normally is what counts as
            // reported.
            std::string outcome = "reported";
            try {
                ReportInWorker(file.string(), pane);
            } catch (const Error& e) {
                const std::string message = e.what();
                // The tests run from top to bottom and the first match names the outcome. rfind
                // with position 0 looks only at the start of the text. A message that fits none is
                // kept whole, so that the summary shows it.
                outcome = message.find("stopped with") != std::string::npos ? "library stopped"
                          : message.find("did not finish") != std::string::npos
                              ? "ended at the time limit"
                          : message.rfind("Error #", 0) == 0 ? "refused by the library"
                                                             : "other: " + message;
            }
            ++outcomes[outcome];
            // An unknown kind of error fails the test but does not stop it, so the remaining
            // copies are still tried.
            EXPECT_EQ(outcome.rfind("other", 0), std::string::npos) << "copy " << copy;
            ASSERT_EQ(fixtures::ReadBytes(file), bytes) << "copy " << copy << " was changed";
        }
        std::cout << source.copies << " damaged copies of " << source.name << " ("
                  << (source.bytes.size() >> 10) << " KiB) through the worker:";
        for (const auto& [outcome, count] : outcomes) {
            std::cout << " " << count << " " << outcome << ";";
        }
        std::cout << "\n";
        // A worker ended at the limit has its own name in the summary, yet even one of them fails
        // the test.
        EXPECT_EQ(outcomes["ended at the time limit"], 0) << "a copy hung the library";
    }
    unsetenv("QUILLMERE_REPORT_TIME_LIMIT");
    // With no children at all waitpid gives -1. A worker still running would give 0 and one that
    // ended without being waited for would give its process id, so either of them fails here.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a worker was left behind";
}

// Makes the library's map of a file fail in the processes started meanwhile, so that it reads
// the file through its cache, as it did for files above 10 MiB before the report asked for the
// map.
class MapRefused {
  public:
    using MapFn = int (*)(DB_ENV*, char*, std::size_t, int, void**);
    using UnmapFn = int (*)(DB_ENV*, void*);
    // The setter is looked up in the loaded library by name and cast to its type. What it sets
    // belongs to this process, and a forked child inherits it.
    MapRefused()
        : setFileMap_(reinterpret_cast<int (*)(MapFn, UnmapFn)>(
              DbLoader::Symbol(db_h::DbLibHandle, "db_env_set_func_file_map"))) {
        // Each attempt to map now ends in ENOMEM. No map is ever made this way, so no function to
        // undo one is given.
        setFileMap_([](DB_ENV*, char*, std::size_t, int, void**) { return ENOMEM; }, nullptr);
    }
    // Null pointers give the library its own functions back, so only reports made while the object
    // lives are affected.
    ~MapRefused() { setFileMap_(nullptr, nullptr); }
    // A copy's destructor would lift the refusal while the first object is still in use.
    MapRefused(const MapRefused&) = delete;
    MapRefused& operator=(const MapRefused&) = delete;

  private:
    int (*setFileMap_)(MapFn, UnmapFn);
};

// A file above the library's own 10 MiB map limit, damaged the same ways, reported with the map
// and with the map refused (the library's cache, as for large files before the map). Each run
// that opens the file shows whether it was mapped then: every one with the map, none without.
// QUILLMERE_LARGE_COPIES sets the number of copies for a longer measurement.
TEST(DamagedFileTest, LargeFileWithAndWithoutTheMap) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    const fs::path file = dir / "large.db";
    constexpr std::size_t kPageSize = 4096;
    fixtures::MakeBtree(file, {.keys = 800000, .pageSize = kPageSize});
    const std::string base = fixtures::ReadBytes(file);
    // 25 MiB is well above the 10 MiB limit, so the file is of the size that this test is about.
    ASSERT_GT(base.size(), std::size_t{25} << 20);
    const char* setting = std::getenv("QUILLMERE_LARGE_COPIES");
    // Text that is not a number becomes 0 copies, and then the check at the end fails because
    // nothing was opened.
    const int copies = setting != nullptr ? std::atoi(setting) : 40;

    // The results of one way of reading; opened is the number that mappedWhileOpen is measured
    // against.
    struct Tally {
        std::map<ChildReport::Outcome, int> outcomes;
        std::map<std::string, int> crashes;
        int opened = 0, mappedWhileOpen = 0;
    };
    std::map<bool, Tally> tallies;  // by whether the map could be made
    std::mt19937 random(kSeed);
    for (int copy = 0; copy < copies; ++copy) {
        // Drawn outside the inner loop, so that both ways of reading get the same damaged bytes
        // and can be compared.
        const std::string bytes = Damaged(base, kPageSize, random);
        fixtures::WriteBytes(file, bytes);
        for (bool mapped : {true, false}) {
            // A lambda called at once gives the refusal its own scope: it lasts for this one
            // report and is lifted on return, before the next copy is reported with the map.
            ChildReport child = [&] {
                if (mapped) {
                    return ReportInChild(file.string(), {.timeoutSeconds = 20});
                }
                MapRefused refused;
                return ReportInChild(file.string(), {.timeoutSeconds = 20});
            }();
            Tally& tally = tallies[mapped];
            ++tally.outcomes[child.outcome];
            // A report refused before the file was open says nothing about the map, so it is left
            // out of both counts.
            if (child.Opened()) {
                ++tally.opened;
                tally.mappedWhileOpen += child.mappedWhileOpen;
                EXPECT_EQ(child.mappedWhileOpen, mapped)
                    << "copy " << copy << (mapped ? " was not mapped" : " was mapped all the same");
            }
            EXPECT_NE(child.outcome, ChildReport::TimedOut) << "copy " << copy << " hung";
            // Runs after each of the two reports, so the second one is known to start from the
            // same bytes.
            ASSERT_EQ(fixtures::ReadBytes(file), bytes) << "copy " << copy << " was changed";
            if (child.outcome == ChildReport::Crashed) {
                const std::string top = TopFrame(child.crashFrames);
                ++tally.crashes["signal " + std::to_string(child.signal) + " in " + top];
                EXPECT_NE(top.find("libdb"), std::string::npos)
                    << "copy " << copy << " crashed outside the library:\n"
                    << child.crashFrames;
            }
        }
    }

    for (bool mapped : {true, false}) {
        Tally& tally = tallies[mapped];
        std::cout << copies << " damaged copies of a " << (base.size() >> 20) << " MiB file (seed "
                  << kSeed << "), " << (mapped ? "mapped" : "through the cache") << ": "
                  << tally.outcomes[ChildReport::Reported] << " reported, "
                  << tally.outcomes[ChildReport::Refused] << " refused with an error, "
                  << tally.outcomes[ChildReport::Crashed] << " crashed inside the library, "
                  << tally.outcomes[ChildReport::TimedOut] << " hung; " << tally.opened
                  << " opened, " << tally.mappedWhileOpen << " of them mapped\n";
        for (const auto& [where, count] : tally.crashes) {
            std::cout << "  " << count << " x " << where << "\n";
        }
    }
    // The check on the map runs only for files that were opened. Without this line the test could
    // pass with that check never made.
    EXPECT_GT(tallies[true].opened, 0) << "no copy was opened: nothing shows the map";
}

// Turns any result other than 0 into an exception with the library's text. An expected code such
// as DB_NOTFOUND must therefore be looked at by the caller instead.
void CheckOk(int code) {
    if (code != 0) {
        throw std::runtime_error(fixtures::LibraryMessage(code));
    }
}

// Every record of the file's main database, in order, through a cursor.
std::vector<std::pair<std::string, std::string>> Records(const fs::path& file) {
    DB* db = nullptr;
    CheckOk(db_h::db_create(&db, nullptr, 0));
    // The library wants a created handle closed even when the open that follows fails, and CheckOk
    // leaves by an exception.
    std::unique_ptr<DB, void (*)(DB*)> guard(db, [](DB* d) { d->close(d, 0); });
    CheckOk(db->open(db, nullptr, file.string().c_str(), nullptr, DB_BTREE, DB_RDONLY, 0));
    DBC* cursor = nullptr;
    CheckOk(db->cursor(db, nullptr, &cursor, 0));
    std::vector<std::pair<std::string, std::string>> records;
    // Zeroed DBTs let the library lend its own memory, which holds only until the next call on the
    // cursor; the loop therefore copies key and value into strings.
    DBT key{}, value{};
    int code;
    // On a new cursor DB_NEXT gives the first record, so no separate first step is needed.
    while ((code = cursor->get(cursor, &key, &value, DB_NEXT)) == 0) {
        records.emplace_back(std::string(static_cast<char*>(key.data), key.size),
                             std::string(static_cast<char*>(value.data), value.size));
    }
    // The cursor has to be closed before its database, which the guard closes on return.
    cursor->close(cursor);
    // The loop ends on any code but 0; only the end of the data is a proper end, and a read error
    // must not pass for a shorter file.
    EXPECT_EQ(code, DB_NOTFOUND);
    return records;
}

// The type that a signal handler may set; volatile makes the loop read it again on every round.
volatile sig_atomic_t stopWriting = 0;

// Adds records between the file's own and deletes them again, writing its pages out often so
// that the file changes under the reports; on SIGTERM it deletes what it added and closes.
[[noreturn]] void RunWriter(const fs::path& file, int baseKeys) {
    // Installed before the database is opened, so that a later SIGTERM ends the loop in good order
    // instead of killing the process with the file half written.
    signal(SIGTERM, [](int) { stopWriting = 1; });
    try {
        DB* db = nullptr;
        CheckOk(db_h::db_create(&db, nullptr, 0));
        CheckOk(db->open(db, nullptr, file.string().c_str(), nullptr, DB_BTREE, 0, 0));
        std::mt19937 random(kSeed);
        std::vector<std::string> added;
        // The value is 200 times one letter chosen by the key's length: "key00000042+7" has 13
        // characters and gives 'N'.
        auto put = [&](const std::string& k) {
            std::string v(200, static_cast<char>('A' + k.size() % 26));
            DBT key{}, value{};
            // DBT holds a plain void pointer, so the const has to be cast away to pass the key in.
            key.data = const_cast<char*>(k.data());
            key.size = static_cast<std::uint32_t>(k.size());
            value.data = v.data();
            value.size = static_cast<std::uint32_t>(v.size());
            CheckOk(db->put(db, nullptr, &key, &value, 0));
        };
        // Takes the key by value, which gives a pointer that may be written through and leaves the
        // caller's string alone.
        auto del = [&](std::string k) {
            DBT key{};
            key.data = k.data();
            key.size = static_cast<std::uint32_t>(k.size());
            CheckOk(db->del(db, nullptr, &key, 0));
        };
        for (long op = 0; !stopWriting; ++op) {
            // Below 100 added records it only adds and at 20000 it only deletes. Between them two
            // rounds in three add, so the file tends to grow while records also go away.
            if (added.size() < 20000 && (added.size() < 100 || random() % 3 != 0)) {
                char k[32];
                // op differs in every round, so no two added keys are equal and deleting one
                // cannot remove another. The longest text is 3 + 8 + 1 + 19 = 31 characters, which
                // fills the buffer with its closing zero.
                std::snprintf(k, sizeof k, "key%08d+%ld", static_cast<int>(random() % baseKeys),
                              op);
                put(k);
                added.emplace_back(k);
            } else {
                std::size_t i = random() % added.size();
                del(added[i]);
                // The last key takes the place of the deleted one, so removal does not shift the
                // list. If i is the last place, the key is assigned to itself and then dropped.
                added[i] = added.back();
                added.pop_back();
            }
            // Changes would otherwise stay in the library's cache for long; this puts them in the
            // file that the reports are reading.
            if (op % 200 == 0) {
                CheckOk(db->sync(db, 0));
            }
        }
        // The parent compares the records with those from before the start, so all that was added
        // must go.
        for (const std::string& k : added) {
            del(k);
        }
        CheckOk(db->close(db, 0));
        // Leaves without the exit handlers and buffered output inherited from the test process;
        // the database is already closed at this point.
        _exit(0);
    } catch (const std::exception& e) {
        std::cerr << "writer: " << e.what() << "\n";
        _exit(2);
    }
}

// A file that another process writes while the reports run: no report may hang or crash
// outside the library, and the writer's data must come through intact. The reports' outcomes
// are counted, with the map and with the map refused; each report that opens the file shows
// whether it was mapped then.
TEST(DamagedFileTest, FileWrittenByAnotherProcessWhileReported) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    const fs::path file = dir / "live.db";
    constexpr int kBaseKeys = 300000;
    fixtures::MakeBtree(file, {.keys = kBaseKeys});
    // Read before the fork, while nobody else has the file open.
    const auto before = Records(file);
    ASSERT_GT(fs::file_size(file), std::uintmax_t{10} << 20);
    constexpr int kReports = 200;

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Does not return: the child ends inside, so only the parent goes on with the test.
        RunWriter(file, kBaseKeys);
    }
    std::map<bool, std::map<ChildReport::Outcome, int>> outcomes;
    std::map<bool, int> opened, mappedWhileOpen;
    std::map<std::string, int> crashes, refusals;
    // The two ways of reading take turns, even numbers with the map and odd ones without, so that
    // both meet the file at similar stages of its growth. Each gets 200 reports.
    for (int report = 0; report < 2 * kReports; ++report) {
        const bool mapped = report % 2 == 0;
        ChildReport child = [&] {
            if (mapped) {
                return ReportInChild(file.string(), {.timeoutSeconds = 20});
            }
            MapRefused refused;
            return ReportInChild(file.string(), {.timeoutSeconds = 20});
        }();
        ++outcomes[mapped][child.outcome];
        if (child.Opened()) {
            ++opened[mapped];
            mappedWhileOpen[mapped] += child.mappedWhileOpen;
            EXPECT_EQ(child.mappedWhileOpen, mapped)
                << "report " << report << (mapped ? " was not mapped" : " was mapped all the same");
        }
        // A refusal is allowed here, since a report may catch the file between two writes; the
        // reasons are counted for the summary.
        if (child.outcome == ChildReport::Refused) {
            ++refusals[child.message];
        }
        EXPECT_NE(child.outcome, ChildReport::TimedOut) << "report " << report << " hung";
        if (child.outcome == ChildReport::Crashed) {
            const std::string top = TopFrame(child.crashFrames);
            ++crashes[std::string(mapped ? "mapped" : "cache") + ": signal " +
                      std::to_string(child.signal) + " in " + top];
            EXPECT_NE(top.find("libdb"), std::string::npos)
                << "report " << report << " crashed outside the library:\n"
                << child.crashFrames;
        }
    }
    // Taken while the writer still runs, so it shows the size that the last reports met.
    const std::uintmax_t grown = fs::file_size(file);
    kill(writer, SIGTERM);
    int status = 0;
    // Waits until the writer has deleted its records and closed the file; reading earlier would
    // find some of them still there.
    waitpid(writer, &status, 0);
    // A failed call in the writer gives exit code 2 and a crash is no exit at all; either makes
    // the comparison below pointless.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_EQ(Records(file), before) << "the writer's data did not come through";
    // verify needs a handle that was not opened, and it uses the handle up whatever the result, so
    // no close follows.
    DB* verifier = nullptr;
    CheckOk(db_h::db_create(&verifier, nullptr, 0));
    EXPECT_EQ(verifier->verify(verifier, file.string().c_str(), nullptr, nullptr, 0), 0);

    for (bool mapped : {true, false}) {
        auto& o = outcomes[mapped];
        std::cout << kReports << " reports while another process writes the file ("
                  << (before.size()) << " records, " << (grown >> 20) << " MiB), "
                  << (mapped ? "mapped" : "through the cache") << ": " << o[ChildReport::Reported]
                  << " reported, " << o[ChildReport::Refused] << " refused with an error, "
                  << o[ChildReport::Crashed] << " crashed inside the library, "
                  << o[ChildReport::TimedOut] << " hung; " << opened[mapped] << " opened, "
                  << mappedWhileOpen[mapped] << " of them mapped\n";
    }
    for (const auto& [where, count] : crashes) {
        std::cout << "  " << count << " x " << where << "\n";
    }
    for (const auto& [message, count] : refusals) {
        std::cout << "  " << count << " x refused: " << message << "\n";
    }
    // Without one opened report in mapped mode, the comparison in the loop would have shown
    // nothing about the map.
    EXPECT_GT(opened[true], 0) << "no report opened the file: nothing shows the map";
}

}  // namespace
