#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <type_traits>

#ifndef _WIN32
#include "ChildReport.h"
#endif
#include "DbFixtures.h"
#include "Error.h"
#include "ReportBounds.h"
#include "TestPane.h"
#include "UtilityNames.h"
#include "db_h.h"

namespace {

using fixtures::BtreeShape;
using fixtures::TempDir;

// The bounds of the named databases' report that the cases below are made to.
static_assert(kMaxNamedDatabases == 1000);
static_assert(kMaxNameShown == 1024);
static_assert(kMaxReportLines == 25024);

const char* const kLabels[21] = {
    "magic",   "version",  "metaflags", "nkeys",      "ndata",       "pagecnt",    "pagesize",
    "minkey",  "re_len",   "re_pad",    "levels",     "int_pg",      "leaf_pg",    "dup_pg",
    "over_pg", "empty_pg", "free",      "int_pgfree", "leaf_pgfree", "dup_pgfree", "over_pgfree"};

#ifndef _WIN32
// The utility's description of each value it prints, and of the flags; the others it does not
// print as numbers.
const std::map<std::string, std::string> kUtilityNames = [] {
    std::map<std::string, std::string> names = kUtilityNamesByKind.at(DB_BTREE);
    names.emplace("Flags", "metaflags");
    return names;
}();

// The names the utility gives the metadata flags that the shapes set, and their bits.
const std::map<std::string, std::uint64_t> kUtilityFlags = {
    {"duplicates", 0x1},
    {"multiple-databases", 0x20},
};

// The utility prints the magic number in hex, the flags by name ("a, b"), values from 10^7 on
// as "NM ... (N)".
std::uint64_t UtilityValue(const std::string& label, const std::string& value,
                           const std::string& description) {
    if (label == "magic") {
        return std::stoull(value, nullptr, 16);
    }
    if (label == "metaflags") {
        std::uint64_t bits = 0;
        for (std::size_t start = 0; start < value.size();) {
            const std::size_t end = std::min(value.find(", ", start), value.size());
            const std::string name = value.substr(start, end - start);
            auto known = kUtilityFlags.find(name);
            EXPECT_NE(known, kUtilityFlags.end()) << "unexpected flag " << name;
            bits |= known != kUtilityFlags.end() ? known->second : 0;
            start = end + 2;
        }
        return bits;
    }
    if (!value.empty() && value.back() == 'M') {
        auto open = description.rfind('(');
        return std::stoull(description.substr(open + 1));
    }
    return std::stoull(value);
}

std::map<std::string, std::uint64_t> UtilityValues(const fixtures::fs::path& file,
                                                   const std::string& name = {}) {
    std::map<std::string, std::uint64_t> values;
    for (const auto& [description, value] : fixtures::UtilityStats(file, name)) {
        std::string label = description.substr(0, description.find(" ("));
        auto known = kUtilityNames.find(label);
        if (known != kUtilityNames.end()) {
            values[known->second] = UtilityValue(known->second, value, description);
        }
    }
    return values;
}
#endif

// The lines' format, and their values by label.
std::map<std::string, std::uint64_t> ParseReport(const std::vector<std::string>& lines,
                                                 const std::string& path) {
    std::map<std::string, std::uint64_t> values;
    EXPECT_EQ(lines.size(), 23u);
    if (lines.size() != 23u) {
        return values;
    }
    EXPECT_EQ(lines[0], "Opened: " + path);
    EXPECT_EQ(lines[1], "");
    static const std::regex kLine("([a-z_]+) +([1-9][0-9]*|0)");
    for (int i = 0; i < 21; ++i) {
        const std::string& line = lines[i + 2];
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
        EXPECT_EQ(line.substr(0, 13).find_last_not_of(' ') + 1, std::string(kLabels[i]).size())
            << line;
        EXPECT_EQ(match[1].str(), kLabels[i]);
        EXPECT_EQ(line.find_first_of("0123456789"), 13u) << line;
        values[kLabels[i]] = std::stoull(match[2].str());
    }
    return values;
}

class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }
    TempDir dir;
    TestPane pane;
};

using ShapeCase = fixtures::NamedShape;

class ReportShapeTest : public ReportTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ReportShapeTest, ValuesMatchTheLibraryUtilityAndFileStaysUnchanged) {
    const auto file = dir / "shape.db";
    fixtures::MakeBtree(file, GetParam().shape);
    const std::string before = fixtures::ReadBytes(file);

    pane.lines = {"left over from before"};
    ReportStatistics(file.string(), pane);

    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the report changed the file";
    // The named databases, if any, follow the file's own 23 lines (their table is below).
    const std::size_t named = GetParam().shape.subDatabases.size();
    ASSERT_EQ(pane.lines.size(), 23 + 24 * named);
    auto ours = ParseReport({pane.lines.begin(), pane.lines.begin() + 23}, file.string());
#ifndef _WIN32  // the utility is Linux's; the other build's figures are compared by a script
    auto theirs = UtilityValues(file);
    ASSERT_EQ(theirs.size(), kUtilityNames.size()) << "unexpected utility output";
    for (const auto& [label, value] : theirs) {
        EXPECT_EQ(ours[label], value) << label;
    }
#endif
    EXPECT_EQ(ours["pagecnt"] * ours["pagesize"], before.size());
    EXPECT_EQ(ours["metaflags"], GetParam().metaflags);
    // The utility prints no record length or pad for a B-tree: they keep the library's defaults,
    // no fixed length and a space for padding.
    EXPECT_EQ(ours["re_len"], 0u);
    EXPECT_EQ(ours["re_pad"], std::uint64_t{' '});
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReportShapeTest, ::testing::ValuesIn(fixtures::StandardShapes()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReportTest, ShapesReachTheFieldsTheyAreMadeFor) {
    auto report = [&](const BtreeShape& shape) {
        static int n = 0;
        auto file = dir / ("f" + std::to_string(n++) + ".db");
        fixtures::MakeBtree(file, shape);
        ReportStatistics(file.string(), pane);
        return ParseReport(pane.lines, file.string());
    };
    EXPECT_GT(report({.keys = 40, .dupsPerKey = 300})["dup_pg"], 0u);
    EXPECT_GT(report({.keys = 200, .valueSize = 5000})["over_pg"], 0u);
    EXPECT_GT(report({.keys = 5000, .eraseFrom = 0.2, .eraseTo = 0.8})["free"], 0u);
    EXPECT_GT(
        report(
            {.keys = 5000, .eraseFrom = 0.2, .eraseTo = 0.8, .keepEmptyPages = true})["empty_pg"],
        0u);
    EXPECT_GT(report({.keys = 20000})["levels"], 1u);
    EXPECT_EQ(report({.keys = 10, .pageSize = 65536})["pagesize"], 65536u);
}

TEST_F(ReportTest, TwoRunsOnTheSameFileGiveTheSameLines) {
    const auto file = dir / "same.db";
    fixtures::MakeBtree(file, {.keys = 1000});
    ReportStatistics(file.string(), pane);
    const auto first = pane.lines;
    ReportStatistics(file.string(), pane);
    EXPECT_EQ(pane.lines, first);
    EXPECT_EQ(pane.lines.size(), 23u);
}

TEST_F(ReportTest, PathIsShownAsGiven) {
    const auto sub = dir / "a dir with spaces";
    fixtures::fs::create_directory(sub);
    const auto file = sub / "data.v2.db";
    fixtures::MakeBtree(file, {.keys = 3});
    std::vector<std::string> paths = {file.string()};
    if (file.root_name() == fixtures::fs::current_path().root_name()) {
        paths.push_back(fixtures::fs::relative(file, fixtures::fs::current_path()).string());
    }
    for (const std::string& path : paths) {
        ReportStatistics(path, pane);
        ASSERT_FALSE(pane.lines.empty());
        EXPECT_EQ(pane.lines[0], "Opened: " + path);
    }
}

struct FailureCase {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // returns the path to report
    int code;
};

std::vector<FailureCase> FailureCases(){return {
    {"no_such_file", [](const TempDir& d) { return (d / "missing.db").string(); }, ENOENT},
    {"directory",
     [](const TempDir& d) {
         fixtures::fs::create_directory(d / "sub");
         return (d / "sub").string();
     },
#ifdef _WIN32
     EPERM},  // the system refuses to open a directory as a file
#else
     EISDIR},
#endif
    {"empty_file",
     [](const TempDir& d) {
         fixtures::WriteBytes(d / "empty.db", "");
         return (d / "empty.db").string();
     },
     EINVAL},
    {"random_bytes",
     [](const TempDir& d) {
         fixtures::WriteBytes(d / "random.db", fixtures::RandomBytes(8192, 20261220));
         return (d / "random.db").string();
     },
     EINVAL},
    // A zeroed metadata page carries no access method's magic number.
    {"zeroed_metadata_page",
     [](const TempDir& d) {
         fixtures::MakeDatabase(d / "hash.db", DB_HASH, 100);
         std::string bytes = fixtures::ReadBytes(d / "hash.db");
         bytes.replace(0, 512, std::string(512, '\0'));
         fixtures::WriteBytes(d / "zeroed.db", bytes);
         return (d / "zeroed.db").string();
     },
     EINVAL},
};
}  // namespace

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportFailureTest : public ReportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, OpenFailsWithTheLibraryTextAndEmptyPane) {
    const std::string path = GetParam().make(dir);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the analyzer does not follow catch
    const bool existed = fixtures::fs::exists(path);
    const bool regular = fixtures::fs::is_regular_file(path);
    const std::string before = regular ? fixtures::ReadBytes(path) : "";
    pane.lines = {"previous report"};
    try {
        ReportStatistics(path, pane);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), fixtures::LibraryMessage(GetParam().code));
    }
    EXPECT_TRUE(pane.lines.empty());
    EXPECT_EQ(fixtures::fs::exists(path), existed) << "the report created the file";
    if (regular) {
        EXPECT_EQ(fixtures::ReadBytes(path), before);
    }

    // A good file right after works with a new handle.
    const auto good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 5});
    ReportStatistics(good.string(), pane);
    EXPECT_EQ(pane.lines.size(), 23u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.name; });

// A file cut after its metadata page opens, but the statistics walk finds no root page.
TEST_F(ReportTest, FailedStatisticsCallLeavesTheTwoFirstLines) {
    const auto whole = dir / "whole.db";
    fixtures::MakeBtree(whole, {.keys = 2000, .pageSize = 4096});
    const auto cut = dir / "cut.db";
    fixtures::WriteBytes(cut, fixtures::ReadBytes(whole).substr(0, 4096));
    const std::string before = fixtures::ReadBytes(cut);
    try {
        ReportStatistics(cut.string(), pane);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), fixtures::LibraryMessage(EINVAL));
    }
    EXPECT_EQ(pane.lines, (std::vector<std::string>{"Opened: " + cut.string(), ""}));
    EXPECT_EQ(fixtures::ReadBytes(cut), before);
}

#ifndef _WIN32
TEST_F(ReportTest, ReadOnlyFileIsReportedByAnUnprivilegedUser) {
    fixtures::fs::permissions(dir.Path(),
                              fixtures::fs::perms::others_read | fixtures::fs::perms::others_exec,
                              fixtures::fs::perm_options::add);
    const auto file = dir / "readonly.db";
    fixtures::MakeBtree(file, {.keys = 500});
    fixtures::fs::permissions(file, fixtures::fs::perms::owner_read |
                                        fixtures::fs::perms::group_read |
                                        fixtures::fs::perms::others_read);
    const std::string before = fixtures::ReadBytes(file);

    ChildReport child = ReportInChild(file.string(), {.unprivileged = true});
    EXPECT_EQ(child.outcome, ChildReport::Reported) << child.message;
    ParseReport(child.lines, file.string());
    EXPECT_EQ(fixtures::ReadBytes(file), before);
}
#endif

TEST_F(ReportTest, ManyReportsReleaseEverything) {
    // Under the sanitizer build this shows any leak of the handle or the record.
    const auto file = dir / "many.db";
    fixtures::MakeBtree(file, {.keys = 300});
    const auto missing = dir / "missing.db";
    for (int i = 0; i < 200; ++i) {
        ReportStatistics(file.string(), pane);
        EXPECT_THROW(ReportStatistics(missing.string(), pane), Error);
    }
    ReportStatistics(file.string(), pane);
    EXPECT_EQ(pane.lines.size(), 23u);
}

// The statistics read minkey, re_len and re_pad from the file's metadata page as they stand, so
// a file edited there brings 32-bit values with the top bit set through the library's record.
TEST_F(ReportTest, ThirtyTwoBitFieldsOfTheRecordNeverPrintNegative) {
    using Field = decltype(DB_BTREE_STAT::bt_minkey);
    static_assert(std::is_same_v<Field, decltype(DB_BTREE_STAT::bt_re_len)>);
    static_assert(std::is_same_v<Field, decltype(DB_BTREE_STAT::bt_re_pad)>);
    constexpr Field top = std::numeric_limits<Field>::max();
    const auto file = dir / "edited.db";
    fixtures::MakeBtree(file, {.keys = 10});
    fixtures::EditBtreeMeta(file, {.minkey = top, .reLen = top - 1, .rePad = Field{1} << 31});

    ReportStatistics(file.string(), pane);
    ASSERT_EQ(pane.lines.size(), 23u);
    EXPECT_EQ(pane.lines[9], "minkey       4294967295");
    auto values = ParseReport(pane.lines, file.string());
    EXPECT_EQ(values["minkey"], top);
    EXPECT_EQ(values["re_len"], top - 1);
    EXPECT_EQ(values["re_pad"], Field{1} << 31);
}

struct LineCase {
    std::string label;
    std::uint64_t value;
    std::string line;
};

TEST(StatLineTest, PadsTheLabelAndPrintsTheWholeUnsignedValue) {
    // The largest values of the record's own field types: 32-bit ones never print negative.
    const std::uint64_t top32 = std::numeric_limits<decltype(DB_BTREE_STAT::bt_ndata)>::max();
    const std::uint64_t top64 = std::numeric_limits<decltype(DB_BTREE_STAT::bt_over_pgfree)>::max();
    const LineCase cases[] = {
        {"magic", 0, "magic        0"},
        {"nkeys", 4294967295u, "nkeys        4294967295"},
        {"ndata", top32, "ndata        4294967295"},
        {"leaf_pgfree", 4294967296u, "leaf_pgfree  4294967296"},
        {"over_pgfree", (std::uint64_t{1} << 40) + 7, "over_pgfree  1099511627783"},
        {"over_pgfree", top64, "over_pgfree  18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatLine(c.label, c.value), c.line);
    }
}

using fixtures::NamedDatabase;

// One named database as the pane shows it: its heading, and the line that stands for its
// statistics when it is not a B-tree.
struct Block {
    std::string name;
    std::string heading;
    std::string instead = {};
};

struct NamedFileCase {
    std::string description;
    std::vector<NamedDatabase> databases;  // as made
    std::vector<Block> blocks;             // in the order the pane shows them
    std::string last = {};                 // the line after the blocks
    bool againstUtility = true;            // also each B-tree's numbers against db5.3_stat -s
    // Every database made alike, so that the library's numbers are the same for each: asked
    // once (under Wine each open of the file takes a while).
    bool alike = false;
};
void PrintTo(const NamedFileCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<NamedFileCase> NamedFileCases() {
    std::vector<NamedFileCase> cases = {
        {"one_btree_named_main", {{"main", DB_BTREE, {.keys = 300}}}, {{"main", "main"}}},
        {"two_btrees_of_different_sizes_one_with_duplicates",
         {{"plain", DB_BTREE, {.keys = 5000}}, {"dups", DB_BTREE, {.keys = 40, .dupsPerKey = 300}}},
         {{"dups", "dups"}, {"plain", "plain"}}},
        // The library keeps a queue or heap database in a file of its own, never named in one.
        {"btree_hash_recno",
         {{"recno", DB_RECNO, {}, 50},
          {"btree", DB_BTREE, {.keys = 100}},
          {"hash", DB_HASH, {}, 200}},
         {{"btree", "btree"}, {"hash", "hash"}, {"recno", "recno"}}},
        {"names_of_every_kind",
         {{"with spaces in it", DB_BTREE, {.keys = 3}},
          {"Données", DB_BTREE, {.keys = 4}},
          {"数据", DB_BTREE, {.keys = 5}},
          {"new\nline", DB_BTREE, {.keys = 6}},
          {"bad\xff"
           "byte",
           DB_BTREE,
           {.keys = 7}},
          {"tab\there", DB_BTREE, {.keys = 8}},
          {"back\\slash", DB_BTREE, {.keys = 9}},
          {"zero\x01one", DB_BTREE, {.keys = 10}}},
         {{"Données", "Données"},
          {"back\\slash", "back\\\\slash"},
          {"bad\xff"
           "byte",
           "bad\\xFFbyte"},
          {"new\nline", "new\\nline"},
          {"tab\there", "tab\\there"},
          {"with spaces in it", "with spaces in it"},
          {"zero\x01one", "zero\\x01one"},
          {"数据", "数据"}}},
        {"name_longer_than_shown",
         {{std::string(1100, 'n'), DB_BTREE, {.keys = 2}}, {"short", DB_BTREE, {.keys = 2}}},
         {{std::string(1100, 'n'), std::string(1024, 'n') + "... (cut: a name of 1100 bytes)"},
          {"short", "short"}}},
    };
    // One more than reported: the first 1,000 in the list's order, then the count.
    NamedFileCase many{"one_more_than_reported",
                       {},
                       {},
                       "The file holds 1 more named database; the report shows the first 1000.",
                       false,
                       true};
    for (std::size_t i = 0; i <= kMaxNamedDatabases; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "db%04zu", kMaxNamedDatabases - i);  // made backwards
        many.databases.push_back({name, DB_BTREE, {.keys = 1}});
    }
    for (std::size_t i = 0; i < kMaxNamedDatabases; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "db%04zu", i);
        many.blocks.push_back({name, name});
    }
    cases.push_back(many);
    return cases;
}

// The whole pane of a file of named databases, as Statistics.h has it, from the library's own
// statistics.
std::vector<std::string> ExpectedPane(const fixtures::fs::path& file,
                                      const std::vector<Block>& blocks, const std::string& last,
                                      bool alike = false) {
    std::vector<std::string> first;
    std::vector<std::string> lines = {"Opened: " + file.string(), ""};
    const std::vector<std::string> own = fixtures::LibraryStatLines(file, "");
    lines.insert(lines.end(), own.begin(), own.end());
    for (const Block& block : blocks) {
        lines.insert(lines.end(), {"", "Database: " + block.heading, ""});
        if (!block.instead.empty()) {
            lines.push_back(block.instead);
        } else {
            if (!alike || first.empty()) {
                first = fixtures::LibraryStatLines(file, block.name);
            }
            lines.insert(lines.end(), first.begin(), first.end());
        }
    }
    if (!last.empty()) {
        lines.push_back(last);
    }
    return lines;
}

// Line by line, so that a failure names the first line that differs.
void ExpectSameLines(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        if (ours[i] != theirs[i]) {
            ADD_FAILURE() << "line " << i + 1 << ": '" << ours[i] << "' instead of '" << theirs[i]
                          << "'";
            break;
        }
    }
    EXPECT_EQ(ours.size(), theirs.size());
}

class NamedDatabasesTest : public ReportTest,
                           public ::testing::WithParamInterface<NamedFileCase> {};

TEST_P(NamedDatabasesTest, EachDatabaseFollowsTheFileWithTheLibraryNumbers) {
    const auto file = dir / "named.db";
    fixtures::MakeNamedDatabases(file, GetParam().databases);
    const std::string before = fixtures::ReadBytes(file);

    pane.lines = {"left over from before"};
    ReportStatistics(file.string(), pane);

    const std::vector<std::string> expected =
        ExpectedPane(file, GetParam().blocks, GetParam().last, GetParam().alike);
    ExpectSameLines(pane.lines, expected);
    EXPECT_LE(pane.lines.size(), 25024u);
    // The file's own statistics say it lists the databases, and count them.
    ASSERT_GE(pane.lines.size(), 23u);
    EXPECT_EQ(pane.lines[4], StatLine("metaflags", 0x20));
    EXPECT_EQ(pane.lines[5], StatLine("nkeys", GetParam().databases.size()));
    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the report changed the file";

#ifndef _WIN32  // the library's own utility, once per name, as its user must run it
    if (GetParam().againstUtility) {
        std::size_t at = 23;
        for (const Block& block : GetParam().blocks) {
            at += 3;
            if (!block.instead.empty()) {
                ++at;
                continue;
            }
            if (pane.lines.at(at).rfind("This is a Berkeley DB ", 0) == 0) {
                at += fixtures::LibraryStatLines(file, block.name).size();  // the kinds' own test
                continue;
            }
            ASSERT_LE(at + 21, pane.lines.size());
            std::vector<std::string> lines = {"Opened: " + file.string(), ""};
            lines.insert(lines.end(), pane.lines.begin() + at, pane.lines.begin() + at + 21);
            auto ours = ParseReport(lines, file.string());
            auto theirs = UtilityValues(file, block.name);
            ASSERT_EQ(theirs.size(), kUtilityNames.size())
                << "utility output for " << block.heading;
            for (const auto& [label, value] : theirs) {
                EXPECT_EQ(ours[label], value) << block.heading << ": " << label;
            }
            at += 21;
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, NamedDatabasesTest, ::testing::ValuesIn(NamedFileCases()),
                         [](const auto& info) { return info.param.description; });

// Overwrites the magic number of a named database's metadata page, so that the library refuses
// to open it.
void DamageMetaPage(const fixtures::fs::path& file, const std::string& name) {
    const std::uint32_t page = fixtures::NamedMetaPage(file, name);
    std::string bytes = fixtures::ReadBytes(file);
    std::uint32_t pageSize = 0, magic = 0;
    std::memcpy(&pageSize, bytes.data() + 20, 4);
    const std::size_t at = std::size_t{page} * pageSize + 12;
    ASSERT_LE(at + 4, bytes.size());
    std::memcpy(&magic, bytes.data() + at, 4);
    ASSERT_EQ(magic, std::uint32_t{DB_BTREEMAGIC}) << "page " << page << " is no B-tree's metadata";
    bytes.replace(at, 4, "\x11\x22\x33\x44", 4);
    fixtures::WriteBytes(file, bytes);
}

TEST_F(ReportTest, RefusedNamedDatabaseGetsItsErrorAndTheNextIsReported) {
    const auto file = dir / "damaged.db";
    fixtures::MakeNamedDatabases(file, {{"a_before", DB_BTREE, {.keys = 20}},
                                        {"b_damaged", DB_BTREE, {.keys = 30}},
                                        {"c_after", DB_BTREE, {.keys = 40}}});
    DamageMetaPage(file, "b_damaged");

    ReportStatistics(file.string(), pane);

    std::vector<std::string> expected = ExpectedPane(
        file, {{"a_before", "a_before"}, {"b_damaged", "b_damaged", "X"}, {"c_after", "c_after"}},
        "");
    auto error = std::find(expected.begin(), expected.end(), "X");
    ASSERT_NE(error, expected.end());
    *error = fixtures::LibraryMessage(EINVAL);
    ExpectSameLines(pane.lines, expected);
}

// The library takes a name as a C string: a name that holds a zero byte would open the
// database named by the bytes before it.
TEST_F(ReportTest, NameWithAZeroByteIsNotOpenedAsAnotherDatabase) {
    const auto file = dir / "zero.db";
    fixtures::MakeNamedDatabases(
        file, {{"zzz", DB_BTREE, {.keys = 3}}, {"zzz_other", DB_BTREE, {.keys = 5}}});
    std::string bytes = fixtures::ReadBytes(file);
    const std::size_t at = bytes.find("zzz_other");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find("zzz_other", at + 1), std::string::npos) << "the name is in two places";
    bytes[at + 3] = '\0';
    fixtures::WriteBytes(file, bytes);

    ReportStatistics(file.string(), pane);

    std::vector<std::string> expected =
        ExpectedPane(file, {{"zzz", "zzz"}, {"", "zzz\\x00other", "X"}}, "");
    expected.back() = "The library cannot open a database of this name.";
    ExpectSameLines(pane.lines, expected);
}

TEST_F(ReportTest, FileWithoutNamedDatabasesHasItsTwentyThreeLines) {
    // A B-tree whose own records are named like databases is not a list of them.
    const auto file = dir / "plain.db";
    fixtures::MakeBtree(file, {.keys = 3});
    ReportStatistics(file.string(), pane);
    EXPECT_EQ(pane.lines, ExpectedPane(file, {}, ""));
    EXPECT_EQ(pane.lines.size(), 23u);
}

struct NameCase {
    std::string description;
    std::string name;
    std::string shown;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.description;
}

class ShownNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShownNameTest, OneLineThatSaysWhichBytesTheNameHolds) {
    EXPECT_EQ(ShownName(GetParam().name), GetParam().shown);
}

const std::string k1024(1024, 'a');

INSTANTIATE_TEST_SUITE_P(
    Names, ShownNameTest,
    ::testing::Values(
        NameCase{"plain", "main", "main"}, NameCase{"spaces_and_punctuation", "a b-c.d", "a b-c.d"},
        NameCase{"non_ascii_letters", "Données żółw 数据 🐢", "Données żółw 数据 🐢"},
        NameCase{"line_breaks_and_tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        NameCase{"backslash_before_what_looks_like_an_escape", "a\\nb\\x41", "a\\\\nb\\\\x41"},
        NameCase{"other_controls_and_delete", std::string("\x01\x1b[0m\x7f\x00z", 8),
                 "\\x01\\x1B[0m\\x7F\\x00z"},
        NameCase{"bytes_of_no_utf8_character", "\xff\xfe\x80", "\\xFF\\xFE\\x80"},
        NameCase{"sequence_cut_short_at_the_end", "ab\xc3", "ab\\xC3"},
        NameCase{"sequence_cut_short_before_a_letter", "\xe6\x95z", "\\xE6\\x95z"},
        NameCase{"overlong_slash", "\xc0\xaf", "\\xC0\\xAF"},
        NameCase{"overlong_slash_in_three_and_four_bytes", "\xe0\x80\xaf\xf0\x80\x80\xaf",
                 "\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF"},
        NameCase{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        NameCase{"above_the_last_code_point", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        NameCase{"next_line_control",
                 "a\xc2\x85"
                 "b",
                 "a\\xC2\\x85b"},
        NameCase{"other_c1_controls",
                 "a\xc2\x80"
                 "b\xc2\x9f"
                 "c",
                 "a\\xC2\\x80b\\xC2\\x9Fc"},
        NameCase{"line_and_paragraph_separators",
                 "a\xe2\x80\xa8"
                 "b\xe2\x80\xa9",
                 "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        NameCase{"no_break_space_is_a_character",
                 "a\xc2\xa0"
                 "b",
                 "a\xc2\xa0"
                 "b"},
        NameCase{"empty", "", ""}, NameCase{"exactly_the_bytes_shown", k1024, k1024},
        NameCase{"one_byte_more", k1024 + "b", k1024 + "... (cut: a name of 1025 bytes)"},
        NameCase{"letter_across_the_cut", k1024.substr(1) + "é",
                 k1024.substr(1) + "... (cut: a name of 1025 bytes)"},
        NameCase{"escape_at_the_cut", k1024.substr(1) + "\n", k1024.substr(1) + "\\n"}),
    [](const auto& info) { return info.param.description; });

}  // namespace
