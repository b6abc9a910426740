// Databases of every access method but the B-tree, reported through the worker as a window
// reports them: the line of the kind, then each field of the library's statistics record with
// the numbers of the library called in this process; a queue's extent files read in the
// worker's confinement; a database of any kind that opens and then fails verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "DbFixtures.h"
#include "Error.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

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
        // map of the worker's own, the others in 256 KiB pieces, the last one short.
        {"hash_past_the_small_file_bound", {.type = DB_HASH, .records = 200000}, {"buckets"}},
        {"recno_in_pieces", {.type = DB_RECNO, .records = 400000}, {"levels", "leaf_pg"}},
        {"recno_big_endian_in_pieces",
         {.type = DB_RECNO, .records = 400000, .lorder = 4321},
         {"levels"}},
        {"heap_in_pieces", {.type = DB_HEAP, .records = 400000}, {"nrecs", "pagecnt"}},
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
// The library's own utility's description of each number it prints, by kind; the byte order
// and the flags it prints as words.
const std::map<DBTYPE, std::map<std::string, std::string>> kUtilityNames = {
    {DB_HASH,
     {{"Hash magic number", "magic"},
      {"Hash version number", "version"},
      {"Number of pages in the database", "pagecnt"},
      {"Underlying database page size", "pagesize"},
      {"Specified fill factor", "ffactor"},
      {"Number of keys in the database", "nkeys"},
      {"Number of data items in the database", "ndata"},
      {"Number of hash buckets", "buckets"},
      {"Number of bytes free on bucket pages", "bfree"},
      {"Number of overflow pages", "bigpages"},
      {"Number of bytes free in overflow pages", "big_bfree"},
      {"Number of bucket overflow pages", "overflows"},
      {"Number of bytes free in bucket overflow pages", "ovfl_free"},
      {"Number of duplicate pages", "dup"},
      {"Number of bytes free in duplicate pages", "dup_free"},
      {"Number of pages on the free list", "free"}}},
    {DB_RECNO,
     {{"Btree magic number", "magic"},
      {"Btree version number", "version"},
      {"Fixed-length record size", "re_len"},
      {"Fixed-length record pad", "re_pad"},
      {"Underlying database page size", "pagesize"},
      {"Number of levels in the tree", "levels"},
      {"Number of records in the tree", "nkeys"},
      {"Number of data items in the tree", "ndata"},
      {"Number of tree internal pages", "int_pg"},
      {"Number of bytes free in tree internal pages", "int_pgfree"},
      {"Number of tree leaf pages", "leaf_pg"},
      {"Number of bytes free in tree leaf pages", "leaf_pgfree"},
      {"Number of tree duplicate pages", "dup_pg"},
      {"Number of bytes free in tree duplicate pages", "dup_pgfree"},
      {"Number of tree overflow pages", "over_pg"},
      {"Number of bytes free in tree overflow pages", "over_pgfree"},
      {"Number of empty pages", "empty_pg"},
      {"Number of pages on the free list", "free"}}},
    {DB_QUEUE,
     {{"Queue magic number", "magic"},
      {"Queue version number", "version"},
      {"Fixed-length record size", "re_len"},
      {"Fixed-length record pad", "re_pad"},
      {"Underlying database page size", "pagesize"},
      {"Underlying database extent size", "extentsize"},
      {"Number of records in the database", "nkeys"},
      {"Number of data items in the database", "ndata"},
      {"Number of database pages", "pages"},
      {"Number of bytes free in database pages", "pgfree"},
      {"First undeleted record", "first_recno"},
      {"Next available record number", "cur_recno"}}},
    {DB_HEAP,
     {{"Heap magic number", "magic"},
      {"Heap version number", "version"},
      {"Underlying database page size", "pagesize"},
      {"Number of records in the database", "nrecs"},
      {"Number of database pages", "pagecnt"},
      {"Number of database regions", "nregions"},
      {"Number of pages in a region", "regionsize"}}},
};

// The report's lines as the utility's numbers: the magic number and the pad in hex, values
// from 10^7 on as "NM ... (N)". Every number the utility prints for the kind is there.
void ExpectTheUtilitysNumbers(const fs::path& file, DBTYPE type,
                              const std::vector<std::string>& report) {
    std::map<std::string, std::string> ours;
    for (const std::string& line : report) {
        if (line.size() > 13 && line.find(' ') < 13) {
            ours[line.substr(0, line.find(' '))] = line.substr(13);
        }
    }
    const auto& names = kUtilityNames.at(type);
    std::size_t compared = 0;
    for (const auto& [description, value] : fixtures::UtilityStats(file)) {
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

// Databases of each kind that open and then fail: the kind line stays in the pane, and the
// verifier's verdict follows in the details. (The library's heap statistics go through a cut
// heap or one of noise pages without a complaint.)
struct DamagedKind {
    std::string description;
    KindShape shape;
    bool truncated;  // cut after two pages; else every page after the first made noise
    // The verifier finds it damaged (of a cut queue, the Windows build's finds nothing).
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
        DamagedKind{"queue_cut",
                    {.type = DB_QUEUE, .records = 500, .pageSize = 512},
                    true,
#ifdef _WIN32
                    false
#else
                    true
#endif
        }),
    [](const auto& info) { return info.param.description; });

}  // namespace
