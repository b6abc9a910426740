// Databases of every access method but the B-tree, reported through the worker as a window
// reports them: the line of the kind, then each field of the library's statistics record with
// the numbers of the library called in this process; a queue's extent files read in the
// worker's confinement; a database of any kind that opens and then fails verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "DbFixtures.h"
#include "Error.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "UtilityNames.h"
#include "WorkerTestSupport.h"
#include "db_h.h"
#ifdef _WIN32
#include "PolicyWin32.h"
#endif

namespace {

namespace fs = std::filesystem;
using fixtures::KindShape;

struct KindCase {
    std::string description;
    KindShape shape;
    std::vector<std::string> nonZero = {};  // labels the shape must make more than 0
    std::size_t extentFiles = 0;            // a queue's, beside the file: exactly, or
    bool atLeast = false;                   // at least so many
};
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<KindCase> KindCases() {
    return {
        {"hash_empty", {.type = DB_HASH, .records = 0}},
        {"hash_few", {.type = DB_HASH, .records = 10}, {"nkeys"}},
        {"hash_duplicates_on_own_pages",
         {.type = DB_HASH, .records = 40, .dupsPerKey = 200},
         {"dup", "dup_free"}},
        {"hash_big_values", {.type = DB_HASH, .records = 300, .valueSize = 6000}, {"bigpages"}},
        {"hash_big_endian", {.type = DB_HASH, .records = 3000, .lorder = 4321}, {"buckets"}},
        {"hash_little_endian_erased",
         {.type = DB_HASH, .records = 5000, .lorder = 1234, .eraseEvery = 3}},
        {"hash_page_size_512", {.type = DB_HASH, .records = 2000, .pageSize = 512}, {"overflows"}},
        {"recno_fixed_length", {.type = DB_RECNO, .records = 2000, .reLen = 40}, {"re_len"}},
        {"recno_variable_length",
         {.type = DB_RECNO, .records = 3000, .valueSize = 120, .eraseEvery = 4},
         {"levels", "int_pg"}},
        {"recno_overflow", {.type = DB_RECNO, .records = 100, .valueSize = 9000}, {"over_pg"}},
        {"recno_empty", {.type = DB_RECNO, .records = 0}},
        {"queue", {.type = DB_QUEUE, .records = 2000, .eraseEvery = 5}, {"pages", "pgfree"}},
        {"queue_empty", {.type = DB_QUEUE, .records = 0}},
        {"queue_big_endian", {.type = DB_QUEUE, .records = 300, .lorder = 4321}},
        {"queue_with_extents",
         {.type = DB_QUEUE, .records = 3000, .valueSize = 64, .extentSize = 8, .pageSize = 512},
         {"extentsize"},
         54},
        // More extent files than the worker may hold open at once.
        {"queue_with_many_extents",
         {.type = DB_QUEUE, .records = 6000, .valueSize = 100, .extentSize = 2, .pageSize = 512},
         {"extentsize"},
         100,
         true},
        {"heap", {.type = DB_HEAP, .records = 2000}, {"nrecs", "pagecnt"}},
        {"heap_empty", {.type = DB_HEAP, .records = 0}},
        {"heap_records_over_pages",
         {.type = DB_HEAP, .records = 50, .valueSize = 20000, .eraseEvery = 7}},
        {"heap_big_endian", {.type = DB_HEAP, .records = 500, .lorder = 4321}},
        // Past the size the library's map is kept for (PageReads.h): a hash file read from a
        // map of the worker's own, the others in 256 KiB pieces, the last one short, whatever
        // their pages' size.
        {"hash_past_the_small_file_bound", {.type = DB_HASH, .records = 200000}, {"buckets"}},
        {"recno_in_pieces", {.type = DB_RECNO, .records = 400000}, {"levels", "leaf_pg"}},
        {"recno_big_endian_in_pieces",
         {.type = DB_RECNO, .records = 400000, .lorder = 4321},
         {"levels"}},
        {"heap_in_pieces", {.type = DB_HEAP, .records = 400000}, {"nrecs", "pagecnt"}},
        {"recno_in_pieces_page_size_512",
         {.type = DB_RECNO, .records = 250000, .pageSize = 512},
         {"levels", "int_pg"}},
        {"recno_in_pieces_page_size_65536",
         {.type = DB_RECNO, .records = 400000, .pageSize = 65536},
         {"levels", "leaf_pg"}},
        {"heap_big_endian_in_pieces_page_size_8192",
         {.type = DB_HEAP, .records = 400000, .lorder = 4321, .pageSize = 8192},
         {"nrecs", "pagecnt"}},
    };
}

// The file's bytes and its extent files' bytes, which nothing may change.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().string()] = fixtures::ReadBytes(entry.path());
    }
    return contents;
}

std::size_t ExtentFiles(const fs::path& folder, const std::string& name) {
    const std::string prefix = "__dbq." + name + ".";
    return static_cast<std::size_t>(std::count_if(
        fs::directory_iterator(folder), fs::directory_iterator(),
        [&](const auto& entry) { return entry.path().filename().string().rfind(prefix, 0) == 0; }));
}

#ifndef _WIN32
// The report's lines as the utility's numbers: the magic number and the pad in hex, values
// from 10^7 on as "NM ... (N)". Every number the utility prints for the kind is there.
void ExpectTheUtilitysNumbers(const fs::path& file, DBTYPE type,
                              const std::vector<std::string>& report,
                              const std::string& password = {}) {
    std::map<std::string, std::string> ours;
    for (const std::string& line : report) {
        if (line.size() > 13 && line.find(' ') < 13) {
            ours[line.substr(0, line.find(' '))] = line.substr(13);
        }
    }
    const auto& names = kUtilityNamesByKind.at(type);
    std::size_t compared = 0;
    for (const auto& [description, value] : fixtures::UtilityStats(file, {}, password)) {
        const auto known = names.find(description.substr(0, description.find(" (")));
        if (known == names.end()) {
            continue;
        }
        const std::string& label = known->second;
        std::uint64_t number = 0;
        if (label == "magic" || value.rfind("0x", 0) == 0) {
            number = std::stoull(value, nullptr, 16);
        } else if (!value.empty() && value.back() == 'M') {
            number = std::stoull(description.substr(description.rfind('(') + 1));
        } else {
            number = std::stoull(value);
        }
        EXPECT_EQ(ours[label], std::to_string(number)) << description;
        ++compared;
    }
    EXPECT_EQ(compared, names.size()) << "numbers the utility printed";
}
#endif

using KindsTest = worker_runs::WorkerRunTest;

class KindReportTest : public KindsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindReportTest, TheKindAndEveryFieldWithTheLibrarysNumbers) {
    const KindCase& c = GetParam();
    const fs::path file = dir / "kind.db";
    fixtures::MakeKind(file, c.shape);
    const std::size_t extents = ExtentFiles(dir.Path(), "kind.db");
    if (c.atLeast) {
        EXPECT_GE(extents, c.extentFiles);
    } else {
        EXPECT_EQ(extents, c.extentFiles);
    }
    const auto before = Contents(dir.Path());

    std::vector<std::string> expected = {"Opened: " + file.string(), ""};
    const std::vector<std::string> library = fixtures::LibraryStatLines(file, "");
    expected.insert(expected.end(), library.begin(), library.end());
    const std::map<DBTYPE, std::pair<std::string, std::size_t>> kinds = {
        {DB_HASH, {"This is a Berkeley DB hash database.", 17}},
        {DB_RECNO, {"This is a Berkeley DB recno database.", 21}},
        {DB_QUEUE, {"This is a Berkeley DB queue database.", 13}},
        {DB_HEAP, {"This is a Berkeley DB heap database.", 8}},
    };
    const auto& [kindLine, fields] = kinds.at(c.shape.type);
    ASSERT_EQ(expected.size(), 3 + fields);
    EXPECT_EQ(expected[2], kindLine);
    for (const std::string& label : c.nonZero) {
        const auto line = std::find_if(expected.begin(), expected.end(), [&](const std::string& l) {
            return l.rfind(label + ' ', 0) == 0;
        });
        ASSERT_NE(line, expected.end()) << label;
        EXPECT_NE(line->substr(13), "0") << "the fixture makes no " << label;
    }

    TestPane inProcess;
    ReportStatistics(file.string(), inProcess);
    EXPECT_EQ(inProcess.lines, expected);

    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    ASSERT_FALSE(seen.error) << seen.error->what() << "\n" << seen.error->Details();
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(seen.workers, 1);
    EXPECT_TRUE(Contents(dir.Path()) == before) << "a file changed";
#ifndef _WIN32
    // Last: the utility writes the counts back into the file.
    ExpectTheUtilitysNumbers(file, c.shape.type, inProcess.lines);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindReportTest, ::testing::ValuesIn(KindCases()),
                         [](const auto& info) { return info.param.description; });

// A queue whose extent files are gone (removed, or never readable) fails as the library fails
// on it in this process, after the kind line.
TEST_F(KindsTest, AQueueWithoutItsExtentFilesFailsAsTheLibraryDoes) {
    const fs::path file = dir / "queue.db";
    fixtures::MakeKind(
        file,
        {.type = DB_QUEUE, .records = 400, .valueSize = 64, .extentSize = 4, .pageSize = 512});
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().rfind("__dbq.", 0) == 0) {
            fs::remove(entry.path());
        }
    }
    TestPane inProcess;
    std::optional<Error> own;
    try {
        ReportStatistics(file.string(), inProcess);
    } catch (const Error& e) {
        own = e;
    }
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    EXPECT_EQ(seen.lines, inProcess.lines);
    ASSERT_GE(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines[2], "This is a Berkeley DB queue database.");
    EXPECT_EQ(seen.error.has_value(), own.has_value());
    if (own && seen.error) {
        EXPECT_EQ(std::string(seen.error->what()), own->what());
    }
}

// A queue whose records lie in extent files that are not beside it, or not as regular files:
// its statistics, then one line that says so, in this process and through the worker alike. A
// link, a named pipe or a folder of an extent's name is not read, nor counted. A queue with all
// the extent files it needs, or that needs none, is reported as it is.
struct ExtentCase {
    std::string description;
    KindShape shape;
    std::function<void(const fs::path& folder, const std::vector<fs::path>& extents)> change;
    bool missing;
    // The worker's count of records where it differs from the library's in this process, which
    // opens an extent's name itself: through a link, failing on a folder, waiting for good on a
    // named pipe.
    std::string workerNkeys = {};
};
void PrintTo(const ExtentCase& c, std::ostream* os) {
    *os << c.description;
}

// The queue's extent files by number, lowest first.
std::vector<fs::path> ExtentsByNumber(const fs::path& folder, const std::string& name) {
    const std::string prefix = "__dbq." + name + ".";
    std::vector<std::pair<unsigned long, fs::path>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.rfind(prefix, 0) == 0) {
            found.emplace_back(std::stoul(entryName.substr(prefix.size())), entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<ExtentCase> ExtentCases() {
    const KindShape queue{
        .type = DB_QUEUE, .records = 400, .valueSize = 64, .extentSize = 4, .pageSize = 512};
    const auto unchanged = [](const fs::path&, const std::vector<fs::path>&) {};
    const auto removeAt = [](std::size_t index) {
        return [index](const fs::path&, const std::vector<fs::path>& extents) {
            fs::remove(extents.at(index == SIZE_MAX ? extents.size() - 1 : index));
        };
    };
#ifndef _WIN32
    // The first extent made something else of its name, its bytes kept in a file beside.
    const auto replaceFirst = [](const std::function<void(const fs::path&)>& make) {
        return [make](const fs::path& folder, const std::vector<fs::path>& extents) {
            fs::rename(extents.front(), folder / "kept");
            make(extents.front());
        };
    };
#endif
    return {
        {"all_extents", queue, unchanged, false},
        {"first_extent_removed", queue, removeAt(0), true},
        {"middle_extent_removed", queue, removeAt(7), true},
        {"last_extent_removed", queue, removeAt(SIZE_MAX), true},
        {"all_extents_removed", queue,
         [](const fs::path&, const std::vector<fs::path>& extents) {
             for (const fs::path& extent : extents) {
                 fs::remove(extent);
             }
         },
         true},
        {"large_records_all_extents",
         {.type = DB_QUEUE, .records = 900, .valueSize = 300, .extentSize = 3, .pageSize = 1024},
         unchanged,
         false},
        {"large_records_last_removed",
         {.type = DB_QUEUE, .records = 900, .valueSize = 300, .extentSize = 3, .pageSize = 1024},
         removeAt(SIZE_MAX),
         true},
        {"no_extents_configured",
         {.type = DB_QUEUE, .records = 400, .valueSize = 64},
         unchanged,
         false},
        {"empty_queue_with_extents",
         {.type = DB_QUEUE, .records = 0, .valueSize = 64, .extentSize = 4, .pageSize = 512},
         unchanged,
         false},
#ifndef _WIN32
        {"extent_a_link_to_its_bytes", queue, replaceFirst([](const fs::path& extent) {
             fs::create_symlink(extent.parent_path() / "kept", extent);
         }),
         true, "nkeys        372"},
        {"extent_a_named_pipe", queue,
         replaceFirst([](const fs::path& extent) { ASSERT_EQ(mkfifo(extent.c_str(), 0600), 0); }),
         true, "nkeys        372"},
        {"extent_a_folder", queue,
         replaceFirst([](const fs::path& extent) { fs::create_directory(extent); }), true,
         "nkeys        372"},
#endif
    };
}

class MissingExtentsTest : public KindsTest, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(MissingExtentsTest, OneLineSaysSoAfterTheStatistics) {
    const ExtentCase& c = GetParam();
    const fs::path file = dir / "queue.db";
    fixtures::MakeKind(file, c.shape);
    const std::vector<fs::path> extents = ExtentsByNumber(dir.Path(), "queue.db");
    ASSERT_EQ(extents.empty(), c.shape.extentSize == 0 || c.shape.records == 0);
    c.change(dir.Path(), extents);

    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    ASSERT_FALSE(seen.error) << seen.error->what() << "\n" << seen.error->Details();
    if (c.workerNkeys.empty()) {
        TestPane inProcess;
        ReportStatistics(file.string(), inProcess);
        EXPECT_EQ(seen.lines, inProcess.lines);
    }
    ASSERT_EQ(seen.lines.size(), 3u + 13u + (c.missing ? 1u : 0u));
    if (!c.workerNkeys.empty()) {
        EXPECT_EQ(seen.lines[6], c.workerNkeys) << "the worker read what the name leads to";
    }
    EXPECT_EQ(seen.lines[2], "This is a Berkeley DB queue database.");
    EXPECT_EQ(seen.lines[15].rfind("cur_recno", 0), 0u) << seen.lines[15];
    if (c.missing) {
        EXPECT_EQ(
            seen.lines.back(),
            "Extent files this queue needs are not beside it: their records are not counted.");
    }
}

INSTANTIATE_TEST_SUITE_P(Extents, MissingExtentsTest, ::testing::ValuesIn(ExtentCases()),
                         [](const auto& info) { return info.param.description; });

#ifdef _WIN32
// More extent files than the window hands the worker: the report fails where the library reaches
// one not handed, instead of giving the numbers of a part of the queue.
TEST_F(KindsTest, AQueuePastTheHandedExtentFilesIsNotReportedInPart) {
    const fs::path file = dir / "queue.db";
    fixtures::MakeKind(
        file,
        {.type = DB_QUEUE, .records = 9000, .valueSize = 100, .extentSize = 2, .pageSize = 512});
    ASSERT_GT(ExtentFiles(dir.Path(), "queue.db"), windows_policy::kMaxHandedExtents);
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file);
    ASSERT_TRUE(seen.error) << "reported in part";
    ASSERT_GE(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines[2], "This is a Berkeley DB queue database.");
    EXPECT_EQ(std::find_if(seen.lines.begin(), seen.lines.end(),
                           [](const std::string& line) { return line.rfind("pages ", 0) == 0; }),
              seen.lines.end())
        << "the pages of a part of the queue";
}
#endif

// Databases of each kind that open and then fail: the kind line stays in the pane, and the
// verifier's verdict follows in the details. (The library's heap statistics go through a cut
// heap or one of noise pages without a complaint.)
struct DamagedKind {
    std::string description;
    KindShape shape;
    bool truncated;  // cut after two pages; else every page after the first made noise
    // The verifier finds it damaged (of a cut queue it finds nothing, as db5.3_verify).
    bool foundDamaged = true;
};
void PrintTo(const DamagedKind& c, std::ostream* os) {
    *os << c.description;
}

class DamagedKindTest : public KindsTest, public ::testing::WithParamInterface<DamagedKind> {};

TEST_P(DamagedKindTest, TheKindInThePaneAndTheVerifiersVerdictInTheDetails) {
    const fs::path file = dir / "damaged.db";
    fixtures::MakeKind(file, GetParam().shape);
    const std::size_t pageSize = 512;
    if (GetParam().truncated) {
        fs::resize_file(file, 2 * pageSize);
    } else {
        std::string bytes = fixtures::ReadBytes(file);
        const std::string noise = fixtures::RandomBytes(bytes.size() - pageSize, 11);
        bytes.replace(pageSize, noise.size(), noise);
        fixtures::WriteBytes(file, bytes);
    }

    const worker_runs::Outcome seen = [&] {
        const worker_runs::TimeLimit limit(3);
        return worker_runs::RunInWorker(file);
    }();
    ASSERT_TRUE(seen.error) << "the damaged file was reported";
    ASSERT_EQ(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines[0], "Opened: " + file.string());
    EXPECT_EQ(seen.lines[2].rfind("This is a Berkeley DB ", 0), 0u) << seen.lines[2];
    EXPECT_EQ(seen.workers, 2) << "the report and the verifier";
    const std::string details = seen.error->Details();
    EXPECT_NE(details.find("The library's verifier"), std::string::npos) << details;
    if (GetParam().foundDamaged) {
        EXPECT_NE(details.find(VerifierFoundHeading()), std::string::npos) << details;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedKindTest,
    ::testing::Values(
        DamagedKind{
            "hash_pages_of_noise", {.type = DB_HASH, .records = 500, .pageSize = 512}, false},
        DamagedKind{"hash_cut", {.type = DB_HASH, .records = 500, .pageSize = 512}, true},
        DamagedKind{"recno_cut", {.type = DB_RECNO, .records = 2000, .pageSize = 512}, true},
        DamagedKind{"queue_cut", {.type = DB_QUEUE, .records = 500, .pageSize = 512}, true, false}),
    [](const auto& info) { return info.param.description; });

// Encrypted files of every kind, read with their password as the library's utility reads them
// (db5.3_stat -d FILE -P PASSWORD); a wrong password, and none, are told apart.
struct EncryptedKind {
    std::string description;
    DBTYPE type;           // DB_UNKNOWN: a file of named databases of three kinds
    std::string password;  // the bytes the library is given
};
void PrintTo(const EncryptedKind& c, std::ostream* os) {
    *os << c.description;
}

// 1,000 characters, every printable ASCII one among them.
std::string LongPassword() {
    std::string password;
    for (int i = 0; i < 1000; ++i) {
        password += static_cast<char>(' ' + i % 95);
    }
    return password;
}

// "pässwörd" as each system's window hands it over: UTF-8 on Linux, the ANSI code page (1252
// here) on Windows.
#ifdef _WIN32
const char kNonAscii[] = "p\xE4ssw\xF6rd";
#else
const char kNonAscii[] = "p\xC3\xA4ssw\xC3\xB6rd";
#endif

std::vector<EncryptedKind> EncryptedKinds() {
    return {
        {"btree", DB_BTREE, "the password"},
        {"hash", DB_HASH, "the password"},
        {"recno", DB_RECNO, "the password"},
        {"queue", DB_QUEUE, "the password"},
        {"heap", DB_HEAP, "the password"},
        {"named_databases", DB_UNKNOWN, "the password"},
        {"btree_1000_characters", DB_BTREE, LongPassword()},
        {"hash_non_ascii", DB_HASH, kNonAscii},
        {"named_databases_non_ascii", DB_UNKNOWN, kNonAscii},
    };
}

Secret SecretOf(const std::string& bytes) {
    Secret secret(bytes.size());
    secret.Append(bytes);
    return secret;
}

class EncryptedKindTest : public KindsTest, public ::testing::WithParamInterface<EncryptedKind> {
  protected:
    fs::path Make() {
        const EncryptedKind& c = GetParam();
        fs::path file = dir / "encrypted.db";
        if (c.type == DB_UNKNOWN) {
            fixtures::MakeNamedDatabases(file,
                                         {{"alpha", DB_BTREE, {.keys = 300}},
                                          {"beta", DB_HASH, {}, 40},
                                          {"gamma", DB_RECNO, {}, 25}},
                                         c.password);
        } else {
            fixtures::MakeEncryptedDatabase(file, c.type, 150, c.password);
        }
        return file;
    }
};

TEST_P(EncryptedKindTest, TheRightPasswordGivesTheKindsReport) {
    const EncryptedKind& c = GetParam();
    const fs::path file = Make();
    const auto before = Contents(dir.Path());
    const Secret password = SecretOf(c.password);

    TestPane inProcess;
    ReportStatistics(file.string(), inProcess, {}, password);
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file, nullptr, &password);
    ASSERT_FALSE(seen.error) << seen.error->what() << "\n" << seen.error->Details();
    EXPECT_EQ(seen.lines, inProcess.lines);
    EXPECT_EQ(seen.workers, 1);
    ASSERT_GE(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines[0], "Opened: " + file.string());
    const std::map<DBTYPE, std::string> kinds = {
        {DB_BTREE, "magic        340322"},
        {DB_UNKNOWN, "magic        340322"},
        {DB_HASH, "This is a Berkeley DB hash database."},
        {DB_RECNO, "This is a Berkeley DB recno database."},
        {DB_QUEUE, "This is a Berkeley DB queue database."},
        {DB_HEAP, "This is a Berkeley DB heap database."},
    };
    EXPECT_EQ(seen.lines[2], kinds.at(c.type));
    if (c.type == DB_UNKNOWN) {
        // Each named database read with the password too.
        const std::vector<std::string> alpha =
            fixtures::LibraryStatLines(file, "alpha", c.password);
        const auto at = std::find(seen.lines.begin(), seen.lines.end(), "Database: alpha");
        ASSERT_NE(at, seen.lines.end());
        EXPECT_EQ(std::vector<std::string>(at + 2, at + 2 + 21), alpha);
        EXPECT_EQ(alpha[3], "nkeys        300");
        for (const char* line :
             {"Database: beta", "This is a Berkeley DB hash database.", "Database: gamma",
              "This is a Berkeley DB recno database.", "nkeys        25"}) {
            EXPECT_NE(std::find(seen.lines.begin(), seen.lines.end(), line), seen.lines.end())
                << line;
        }
    } else {
        std::vector<std::string> expected = {"Opened: " + file.string(), ""};
        const std::vector<std::string> library = fixtures::LibraryStatLines(file, "", c.password);
        expected.insert(expected.end(), library.begin(), library.end());
        EXPECT_EQ(seen.lines, expected);
        const std::string count = c.type == DB_HEAP ? "nrecs        150" : "nkeys        150";
        EXPECT_NE(std::find(seen.lines.begin(), seen.lines.end(), count), seen.lines.end());
    }
    EXPECT_TRUE(Contents(dir.Path()) == before) << "a file changed";
#ifndef _WIN32
    // On a copy: the utility writes the counts back into the file.
    const fs::path copy = dir / "copy.db";
    fs::copy_file(file, copy);
    // A file of named databases: its own B-tree's 21 lines, before the named ones.
    const std::size_t own = c.type == DB_UNKNOWN ? 23 : seen.lines.size();
    ExpectTheUtilitysNumbers(
        copy, c.type == DB_UNKNOWN ? DB_BTREE : c.type,
        {seen.lines.begin(), seen.lines.begin() + static_cast<std::ptrdiff_t>(own)}, c.password);
#endif
}

// A wrong password is said to be wrong; none, or an empty one (which the library refuses), gives
// the box of an encrypted file. Neither is verified: every page would look damaged.
TEST_P(EncryptedKindTest, AWrongPasswordOrNoneIsSaidSo) {
    const fs::path file = Make();
    const auto before = Contents(dir.Path());
    const Secret wrong = SecretOf(GetParam().password + "x");
    const Secret empty;
    const worker_runs::Outcome wronged = worker_runs::RunInWorker(file, nullptr, &wrong);
    const worker_runs::Outcome none = worker_runs::RunInWorker(file);
    const worker_runs::Outcome emptied = worker_runs::RunInWorker(file, nullptr, &empty);
    ASSERT_TRUE(wronged.error);
    EXPECT_EQ(wronged.error->what(),
              std::string("Error #22: Invalid argument\n"
                          "The password is wrong: the file cannot be read with it."));
    EXPECT_NE(wronged.error->Details().find("checksum error"), std::string::npos)
        << wronged.error->Details();
    for (const worker_runs::Outcome* seen : {&wronged, &none, &emptied}) {
        ASSERT_TRUE(seen->error);
        EXPECT_TRUE(seen->lines.empty());
        EXPECT_EQ(seen->workers, 2) << "the report and the kind's worker, no verifier";
        EXPECT_EQ(seen->error->Details().find("verifier"), std::string::npos)
            << seen->error->Details();
    }
    for (const worker_runs::Outcome* seen : {&none, &emptied}) {
        EXPECT_EQ(seen->error->what(),
                  std::string("Error #22: Invalid argument\n"
                              "The file is encrypted and can be read only with its password."));
    }
    EXPECT_TRUE(Contents(dir.Path()) == before) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncryptedKindTest, ::testing::ValuesIn(EncryptedKinds()),
                         [](const auto& info) { return info.param.description; });

// An encrypted file that opens with its password and then fails is verified with it: the
// verifier reads its pages, rather than finding every one damaged as it would without it.
TEST_F(KindsTest, ADamagedEncryptedFileIsVerifiedWithItsPassword) {
    const fs::path whole = dir / "whole.db";
    fixtures::MakeEncryptedDatabase(whole, DB_BTREE, 400, "the password");
    // Its metadata page alone: the open reads it, the statistics want the rest. The page size
    // is 20 bytes into it, where the password does not hide it.
    const std::string bytes = fixtures::ReadBytes(whole);
    std::uint32_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 20, sizeof pageSize);
    ASSERT_GE(pageSize, 512u);
    const fs::path file = dir / "cut.db";
    fixtures::WriteBytes(file, bytes.substr(0, pageSize));
    const Secret password = SecretOf("the password");
    const worker_runs::Outcome seen = worker_runs::RunInWorker(file, nullptr, &password);
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"Opened: " + file.string(), ""}));
    EXPECT_EQ(seen.workers, 2) << "the report and the verifier";
    const std::string details = seen.error->Details();
    EXPECT_EQ(std::string(seen.error->what()).find("password"), std::string::npos)
        << seen.error->what();
    EXPECT_NE(details.find("The library's verifier"), std::string::npos) << details;
    EXPECT_EQ(details.find("no encryption key specified"), std::string::npos) << details;
}

// The test worker names the password's bytes as they came: exactly those the window was given.
TEST_F(KindsTest, TheWorkerGetsThePasswordsBytesAsGiven) {
    const fs::path file = dir / "fault-password";
    fixtures::WriteBytes(file, "");
    for (const std::string& bytes : {std::string(kNonAscii), LongPassword(), std::string()}) {
        const Secret password = SecretOf(bytes);
        const worker_runs::Outcome seen = worker_runs::RunInWorker(file, nullptr, &password);
        ASSERT_FALSE(seen.error) << seen.error->what();
        std::string hex;
        for (const char c : bytes) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[static_cast<unsigned char>(c) >> 4];
            hex += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        ASSERT_EQ(seen.lines.size(), 2u);
        EXPECT_EQ(seen.lines[1], "password " + hex);
    }
}

}  // namespace
