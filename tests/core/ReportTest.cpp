#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <regex>
#include <type_traits>

#ifndef _WIN32
#include "ChildReport.h"
#endif
#include "DbFixtures.h"
#include "Error.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

using fixtures::BtreeShape;
using fixtures::TempDir;

const char* const kLabels[21] = {
    "magic",   "version",  "metaflags", "nkeys",      "ndata",       "pagecnt",    "pagesize",
    "minkey",  "re_len",   "re_pad",    "levels",     "int_pg",      "leaf_pg",    "dup_pg",
    "over_pg", "empty_pg", "free",      "int_pgfree", "leaf_pgfree", "dup_pgfree", "over_pgfree"};

#ifndef _WIN32
// The utility's description of each value it prints; the others it does not print as numbers.
const std::map<std::string, std::string> kUtilityNames = {
    {"Btree magic number", "magic"},
    {"Btree version number", "version"},
    {"Minimum keys per-page", "minkey"},
    {"Underlying database page size", "pagesize"},
    {"Number of levels in the tree", "levels"},
    {"Number of unique keys in the tree", "nkeys"},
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
    {"Number of pages on the free list", "free"},
    {"Flags", "metaflags"},
};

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

std::map<std::string, std::uint64_t> UtilityValues(const fixtures::fs::path& file) {
    std::map<std::string, std::uint64_t> values;
    for (const auto& [description, value] : fixtures::UtilityStats(file)) {
        std::string name = description.substr(0, description.find(" ("));
        auto known = kUtilityNames.find(name);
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
    ReportBtreeStats(file.string(), pane);

    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the report changed the file";
    auto ours = ParseReport(pane.lines, file.string());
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
        ReportBtreeStats(file.string(), pane);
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
    ReportBtreeStats(file.string(), pane);
    const auto first = pane.lines;
    ReportBtreeStats(file.string(), pane);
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
        ReportBtreeStats(path, pane);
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
    {"hash_database",
     [](const TempDir& d) {
         fixtures::MakeDatabase(d / "hash.db", DB_HASH, 100);
         return (d / "hash.db").string();
     },
     EINVAL},
    {"recno_database",
     [](const TempDir& d) {
         fixtures::MakeDatabase(d / "recno.db", DB_RECNO, 100);
         return (d / "recno.db").string();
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
    const bool existed = fixtures::fs::exists(path);
    const bool regular = fixtures::fs::is_regular_file(path);
    const std::string before = regular ? fixtures::ReadBytes(path) : "";
    pane.lines = {"previous report"};
    try {
        ReportBtreeStats(path, pane);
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
    ReportBtreeStats(good.string(), pane);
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
        ReportBtreeStats(cut.string(), pane);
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
        ReportBtreeStats(file.string(), pane);
        EXPECT_THROW(ReportBtreeStats(missing.string(), pane), Error);
    }
    ReportBtreeStats(file.string(), pane);
    EXPECT_EQ(pane.lines.size(), 23u);
}

// The statistics read minkey, re_len and re_pad from the file's metadata page as they stand, so
// a file edited there brings 32-bit values with the top bit set through the library's record.
TEST_F(ReportTest, ThirtyTwoBitFieldsOfTheRecordNeverPrintNegative) {
    using Field = decltype(DB_BTREE_STAT::bt_minkey);
    static_assert(std::is_same_v<Field, decltype(DB_BTREE_STAT::bt_re_len)> &&
                  std::is_same_v<Field, decltype(DB_BTREE_STAT::bt_re_pad)>);
    constexpr Field top = std::numeric_limits<Field>::max();
    const auto file = dir / "edited.db";
    fixtures::MakeBtree(file, {.keys = 10});
    fixtures::EditBtreeMeta(file, {.minkey = top, .reLen = top - 1, .rePad = Field{1} << 31});

    ReportBtreeStats(file.string(), pane);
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

}  // namespace
