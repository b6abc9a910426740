// The report reads the file in place through a map when it is under 4 GiB (on a 32-bit build,
// up to a lower bound): the statistics are those of the library's default reading through its
// cache, the file stays unchanged, and where the map cannot be made the report still reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildReport.h"
#endif

#include "DbFixtures.h"
#include "Error.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::uint64_t>;

constexpr std::uintmax_t kLibraryMapLimit = 10 << 20;  // what the library maps by default

#ifdef _WIN32
// Whether a view of a file in this process covers at least the given bytes.
bool FileMapped(const fs::path&, std::uintmax_t size) {
    std::map<const void*, std::uintmax_t> views;
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED &&
            (views[info.AllocationBase] += info.RegionSize) >= size) {
            return true;
        }
    }
    return false;
}
#else
bool FileMapped(const fs::path& file, std::uintmax_t) {
    return ::FileMapped(file.string());
}
#endif

// Notes, when the report has opened the file, whether the file is mapped into the process.
class WatchingPane : public TestPane {
  public:
    explicit WatchingPane(fs::path file) : file_(std::move(file)), size_(fs::file_size(file_)) {}
    void Add(const std::string& line) override {
        if (line.rfind("Opened: ", 0) == 0) {
            mappedWhileOpen = FileMapped(file_, size_);
        }
        TestPane::Add(line);
    }
    bool mappedWhileOpen = false;

  private:
    fs::path file_;
    std::uintmax_t size_;
};

// The 21 statistics from the given line on: the file's own, or a named database's.
Values ReportValues(const std::vector<std::string>& lines, std::size_t first = 2) {
    Values values;
    for (std::size_t i = first; i < std::min(lines.size(), first + 21); ++i) {
        values[lines[i].substr(0, lines[i].find(' '))] = std::stoull(lines[i].substr(13));
    }
    return values;
}

void CheckOk(int code) {
    if (code != 0) {
        throw std::runtime_error(fixtures::LibraryMessage(code));
    }
}

// The statistics as the library gives them by default, reading through its cache; and whether
// it mapped the file instead.
struct Reference {
    Values values;
    bool mapped = false;
};

Reference LibraryDefault(const fs::path& file, const std::string& name = {}) {
    Reference reference;
    DB* db = nullptr;
    CheckOk(db_h::db_create(&db, nullptr, 0));
    std::unique_ptr<DB, void (*)(DB*)> guard(db, [](DB* d) { d->close(d, 0); });
    CheckOk(db->set_alloc(db, std::malloc, std::realloc, std::free));
    CheckOk(db->open(db, nullptr, file.string().c_str(), name.empty() ? nullptr : name.c_str(),
                     DB_BTREE, DB_RDONLY, 0));
    reference.mapped = FileMapped(file, fs::file_size(file));
    DB_BTREE_STAT* stat = nullptr;
    CheckOk(db->stat(db, nullptr, &stat, 0));
    reference.values = {
        {"magic", stat->bt_magic},
        {"version", stat->bt_version},
        {"metaflags", stat->bt_metaflags},
        {"nkeys", stat->bt_nkeys},
        {"ndata", stat->bt_ndata},
        {"pagecnt", stat->bt_pagecnt},
        {"pagesize", stat->bt_pagesize},
        {"minkey", stat->bt_minkey},
        {"re_len", stat->bt_re_len},
        {"re_pad", stat->bt_re_pad},
        {"levels", stat->bt_levels},
        {"int_pg", stat->bt_int_pg},
        {"leaf_pg", stat->bt_leaf_pg},
        {"dup_pg", stat->bt_dup_pg},
        {"over_pg", stat->bt_over_pg},
        {"empty_pg", stat->bt_empty_pg},
        {"free", stat->bt_free},
        {"int_pgfree", stat->bt_int_pgfree},
        {"leaf_pgfree", stat->bt_leaf_pgfree},
        {"dup_pgfree", stat->bt_dup_pgfree},
        {"over_pgfree", stat->bt_over_pgfree},
    };
    std::free(stat);
    return reference;
}

using ShapeCase = fixtures::NamedShape;

// The standard shapes, small files the library maps by default too, and files above its 10 MiB
// limit.
std::vector<ShapeCase> ShapeCases() {
    std::vector<ShapeCase> cases = fixtures::StandardShapes();
    const std::vector<ShapeCase> large = {
        {"large_many_keys", {.keys = 300000}},
        {"large_duplicates", {.keys = 2000, .dupsPerKey = 200, .valueSize = 20}},
        {"large_overflow", {.keys = 4000, .valueSize = 5000}},
        {"large_erased_kept_empty",
         {.keys = 300000, .eraseFrom = 0.3, .eraseTo = 0.6, .keepEmptyPages = true}},
        {"large_page_size_512", {.keys = 300000, .pageSize = 512}},
        {"large_sub_databases", {.keys = 200000, .subDatabases = {"alpha", "beta"}}},
    };
    cases.insert(cases.end(), large.begin(), large.end());
    return cases;
}

class MapTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }
    fixtures::TempDir dir;
};

class MapShapeTest : public MapTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MapShapeTest, MappedReportGivesTheLibraryDefaultsStatisticsAndLeavesTheFile) {
    const fs::path file = dir / "shape.db";
    fixtures::MakeBtree(file, GetParam().shape);
    const std::string before = fixtures::ReadBytes(file);
    const bool large = before.size() > kLibraryMapLimit;
    ASSERT_EQ(large, GetParam().name.rfind("large_", 0) == 0) << before.size() << " bytes";

    WatchingPane pane(file);
    ReportStatistics(file.string(), pane);
    const Reference reference = LibraryDefault(file);

    EXPECT_TRUE(pane.mappedWhileOpen) << "the report read the file through the cache";
    EXPECT_EQ(reference.mapped, !large) << "the library's default changed";
    EXPECT_EQ(ReportValues(pane.lines), reference.values);
    // Each named database after the file's own 23 lines, in the list's (sorted) order.
    const std::vector<std::string>& names = GetParam().shape.subDatabases;
    ASSERT_EQ(pane.lines.size(), 23 + 24 * names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(pane.lines[23 + 24 * i + 1], "Database: " + names[i]);
        EXPECT_EQ(ReportValues(pane.lines, 23 + 24 * i + 3), LibraryDefault(file, names[i]).values)
            << names[i];
    }
    EXPECT_EQ(fixtures::ReadBytes(file), before) << "the report changed the file";
}

INSTANTIATE_TEST_SUITE_P(Shapes, MapShapeTest, ::testing::ValuesIn(ShapeCases()),
                         [](const auto& info) { return info.param.name; });

// Above the 32-bit bound: mapped by a 64-bit build, read through the cache by a 32-bit one.
TEST_F(MapTest, FileAboveTheThirtyTwoBitBoundIsMappedOnlyBySixtyFourBitBuilds) {
    const fs::path file = dir / "above-bound.db";
    fixtures::MakeBtree(file, {.keys = 270, .valueSize = 1 << 20});
    ASSERT_GT(fs::file_size(file), std::uintmax_t{256} << 20);

    WatchingPane pane(file);
    ReportStatistics(file.string(), pane);
    EXPECT_EQ(pane.mappedWhileOpen, sizeof(void*) >= 8);
    EXPECT_EQ(ReportValues(pane.lines), LibraryDefault(file).values);
    EXPECT_EQ(ReportValues(pane.lines)["ndata"], 270u);
}

// A file too large to hold in memory, to compare before and after: its size, when it was last
// written, and a hash of every block.
struct Fingerprint {
    std::uintmax_t size = 0;
    fs::file_time_type written;
    std::uint64_t hash = 0;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint TakeFingerprint(const fs::path& file) {
    Fingerprint print{fs::file_size(file), fs::last_write_time(file), 14695981039346656037u};
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(std::size_t{1} << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const std::string_view read(block.data(), static_cast<std::size_t>(in.gcount()));
        print.hash = (print.hash ^ std::hash<std::string_view>{}(read)) * 1099511628211u;
    }
    return print;
}

// Either side of 4 GiB, beyond which the library cannot read a mapped file: 1 MiB values on
// 64 KiB pages make each in seconds, 896 KiB under and 192 KiB (three pages) over. Large pages
// also keep the library's calls to the system few, which under Wine is what takes the time.
struct FourGiBCase {
    std::string name;
    int keys;
    bool above;
};
void PrintTo(const FourGiBCase& c, std::ostream* os) {
    *os << c.name;
}

class MapFourGiBTest : public MapTest, public ::testing::WithParamInterface<FourGiBCase> {};

TEST_P(MapFourGiBTest, OnlyAFileUnderFourGiBIsMappedAndEitherIsReportedWhole) {
    constexpr std::uintmax_t kFourGiB = std::uintmax_t{1} << 32;
    const fs::path file = dir / "four-gib.db";
    fixtures::MakeBtree(file, {.keys = GetParam().keys, .valueSize = 1 << 20, .pageSize = 1 << 16});
    const Fingerprint before = TakeFingerprint(file);
    ASSERT_EQ(before.size > kFourGiB, GetParam().above) << before.size << " bytes";
    const std::uintmax_t distance =
        GetParam().above ? before.size - kFourGiB : kFourGiB - before.size;
    ASSERT_LT(distance, std::uintmax_t{1} << 20) << "not beside 4 GiB: " << before.size;

    WatchingPane pane(file);
    try {
        ReportStatistics(file.string(), pane);
    } catch (const Error& e) {
        FAIL() << e.what() << "\n" << e.Details();
    }
    const Reference reference = LibraryDefault(file);

    EXPECT_EQ(pane.mappedWhileOpen, sizeof(void*) >= 8 && !GetParam().above);
    EXPECT_FALSE(reference.mapped) << "the library's default changed";
    EXPECT_EQ(ReportValues(pane.lines), reference.values);
    EXPECT_EQ(ReportValues(pane.lines)["ndata"], static_cast<std::uint64_t>(GetParam().keys));
    EXPECT_TRUE(TakeFingerprint(file) == before) << "the report changed the file";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MapFourGiBTest,
                         ::testing::Values(FourGiBCase{"just_under_4_gib", 3854, false},
                                           FourGiBCase{"above_4_gib", 3855, true}),
                         [](const auto& info) { return info.param.name; });

#ifdef _WIN32
// Takes the address space's free blocks of at least the given size, so that no view of that
// size fits, and gives them back at the end.
class AddressSpaceTaken {
  public:
    explicit AddressSpaceTaken(std::size_t size) {
        for (std::size_t chunk = std::size_t{1} << 30;; chunk /= 2) {
            chunk = (std::max)(chunk, size);
            while (void* p = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS)) {
                taken_.push_back(p);
            }
            if (chunk == size) {
                break;
            }
        }
    }
    ~AddressSpaceTaken() {
        for (void* p : taken_) {
            VirtualFree(p, 0, MEM_RELEASE);
        }
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

  private:
    std::vector<void*> taken_;
};

std::size_t LargestFreeBlock() {
    std::size_t largest = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_FREE && info.RegionSize > largest) {
            largest = info.RegionSize;
        }
    }
    return largest;
}
#endif

// Where the map cannot be made, the file is read through the cache: the report goes on. (On
// Windows the library would fail its whole environment, so the report must not ask for it.)
TEST_F(MapTest, WhereTheMapCannotBeMadeTheFileIsStillReported) {
    const fs::path file = dir / "unmappable.db";
    fixtures::MakeBtree(file, {.keys = 300000});
    const std::uintmax_t size = fs::file_size(file);
    ASSERT_GT(size, kLibraryMapLimit);
    const Values expected = LibraryDefault(file).values;
    const std::string before = fixtures::ReadBytes(file);

#ifdef _WIN32
    if (sizeof(void*) >= 8) {
        GTEST_SKIP() << "a 64-bit address space cannot be filled";
    }
    std::cout << "largest free block of addresses: " << (LargestFreeBlock() >> 20) << " MiB\n";
    std::string outcome;
    {
        AddressSpaceTaken taken(static_cast<std::size_t>(size));
        ASSERT_LT(LargestFreeBlock(), size);
        WatchingPane pane(file);
        try {
            ReportStatistics(file.string(), pane);
            outcome = "reported";
            EXPECT_FALSE(pane.mappedWhileOpen);
            EXPECT_EQ(ReportValues(pane.lines), expected);
        } catch (const Error& e) {
            outcome = std::string("refused: ") + e.what() + "\n" + e.Details();
        }
    }
    std::cout << "with no room for the map: " << outcome << "\n";
    EXPECT_EQ(outcome, "reported");
#else
    // A child process whose address space cannot take the file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::uintmax_t kib = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0) {
                kib = std::stoull(line.substr(7));
            }
        }
        const rlim_t limit = static_cast<rlim_t>(kib * 1024 + size / 2);
        rlimit rl{limit, limit};
        WatchingPane pane(file);
        if (setrlimit(RLIMIT_AS, &rl) != 0) {
            _exit(10);
        }
        try {
            ReportStatistics(file.string(), pane);
        } catch (const Error&) {
            _exit(11);
        }
        _exit(pane.mappedWhileOpen ? 12 : ReportValues(pane.lines) != expected ? 13 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no limit, 11: refused, 12: mapped all the same, 13: other statistics";
#endif
    EXPECT_EQ(fixtures::ReadBytes(file), before);

    TestPane pane;  // and with room again, the next report is whole
    ReportStatistics(file.string(), pane);
    EXPECT_EQ(ReportValues(pane.lines), expected);
}

}  // namespace
