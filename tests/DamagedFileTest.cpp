// Valid files with bytes changed by a seeded generator (in the metadata page, in page headers,
// anywhere), each reported in a child process with a time limit. No report may hang or change
// its file, and a crash may only lie inside the library.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "ChildReport.h"
#include "DbFixtures.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 3000;
// Both tests start their own generator from this seed, so a failure's copy number leads back to
// the same damage on a later run with the same code and standard library.
constexpr std::uint32_t kSeed = 20261220;

// The bytes are the intact file, read once; each damaged copy starts from them, so damage never
// adds up from copy to copy.
struct Base {
    std::string name;
    fixtures::BtreeShape shape;
    std::size_t pageSize;
    std::string bytes;
};

// The innermost frame that is not the C library's signal return: "module(function+offset)",
// without the address, which differs from run to run.
std::string TopFrame(const std::string& frames) {
    std::size_t start = 0;
    std::string frame;
    while (start < frames.size()) {
        std::size_t end = frames.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it at
        // the end of the text.
        frame = frames.substr(start, end - start);
        if (frame.find("libc.so") == std::string::npos) {
            break;
        }
        // Without the npos case, end + 1 would wrap to 0 and the search would start over for ever.
        start = end == std::string::npos ? frames.size() : end + 1;
    }
    // Drops the bracketed address. If every frame lies in libc, the last one is returned; for
    // empty input the result is empty.
    return frame.substr(0, frame.find('['));
}

TEST(DamagedFileTest, NoReportHangsChangesItsFileOrCrashesOutsideTheLibrary) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    std::vector<Base> bases = {
        {"small", {.keys = 40}, 4096, ""},
        {"deep", {.keys = 3000, .dupsPerKey = 3, .valueSize = 60}, 512, ""},
        {"overflow", {.keys = 60, .valueSize = 3000}, 4096, ""},
    };
    for (Base& base : bases) {
        // The file must be built with the page size the damage below counts with, or the offsets
        // meant for page headers would land inside pages.
        base.shape.pageSize = static_cast<std::uint32_t>(base.pageSize);
        fixtures::MakeBtree(dir / (base.name + ".db"), base.shape);
        base.bytes = fixtures::ReadBytes(dir / (base.name + ".db"));
    }

    std::mt19937 random(kSeed);
    // The distribution includes both ends, hence n - 1: below(4) gives 0 to 3. n must not be 0,
    // which would wrap to the largest size.
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::map<ChildReport::Outcome, int> outcomes;
    std::map<std::string, int> crashes;
    const fs::path file = dir / "damaged.db";
    for (int copy = 0; copy < kCopies; ++copy) {
        const Base& base = bases[below(bases.size())];
        std::string bytes = base.bytes;
        const std::size_t pages = bytes.size() / base.pageSize;
        const int changes = 1 + static_cast<int>(below(4));
        // One region is drawn for each copy, and all its 1 to 4 changes fall there. A draw added
        // or removed anywhere in this loop shifts the damage of the copies after it.
        const std::size_t where = below(3);
        for (int c = 0; c < changes; ++c) {
            // 512 is the smallest page size among the bases, so the first case stays within page
            // 0. In the second, page 3 of a 4096-byte base gives offsets 12288 to 12313.
            std::size_t offset = where == 0 ? below(512)  // metadata
                                 : where == 1
                                     ? below(pages) * base.pageSize + below(26)  // page header
                                     : below(bytes.size());                      // anywhere
            // Only the low 8 bits are kept, so the new byte can equal the old one, and a copy may
            // come out unchanged.
            bytes[offset] = static_cast<char>(random());
        }
        fixtures::WriteBytes(file, bytes);

        ChildReport child = ReportInChild(file.string(), {.timeoutSeconds = 10});
        ++outcomes[child.outcome];
        ASSERT_NE(child.outcome, ChildReport::TimedOut) << "copy " << copy << " hung";
        ASSERT_EQ(fixtures::ReadBytes(file), bytes) << "copy " << copy << " was changed";
        if (child.outcome == ChildReport::Crashed) {
            const std::string top = TopFrame(child.crashFrames);
            ++crashes["signal " + std::to_string(child.signal) + " in " + top];
            // A crash without frames gives an empty top and fails here too. This check lets the
            // loop go on, while a hang or a changed file ends the test at once.
            EXPECT_NE(top.find("libdb"), std::string::npos)
                << "copy " << copy << " crashed outside the library:\n"
                << child.crashFrames;
        }
    }

    std::cout << kCopies << " damaged copies (seed " << kSeed
              << "): " << outcomes[ChildReport::Reported] << " reported, "
              << outcomes[ChildReport::Refused] << " refused with an error, "
              << outcomes[ChildReport::Crashed] << " crashed inside the library, "
              << outcomes[ChildReport::TimedOut] << " hung\n";
    for (const auto& [where, count] : crashes) {
        std::cout << "  " << count << " x " << where << "\n";
    }
}

// Bounds the address space of the processes started meanwhile, so that a file larger than the
// room left cannot be mapped and the library reads it through its cache.
class AddressSpaceBound {
  public:
    // The limit is what this process already has mapped plus the room, since its children inherit
    // the limit. It binds the test process as well for as long as the object lives.
    explicit AddressSpaceBound(std::uintmax_t room) {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream status("/proc/self/status");
        std::uintmax_t kib = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0) {
                // Skips the 7 characters of the label; stoull passes over the blanks and stops
                // before the unit. "VmSize:  204800 kB" gives 204800, which becomes 209715200
                // bytes below.
                kib = std::stoull(line.substr(7));
            }
        }
        rlimit bound = saved_;
        // Only the soft limit moves. The hard one stays as it was, so the destructor can raise the
        // soft limit again without privileges.
        bound.rlim_cur = static_cast<rlim_t>(kib * 1024 + room);
        setrlimit(RLIMIT_AS, &bound);
    }
    ~AddressSpaceBound() { setrlimit(RLIMIT_AS, &saved_); }
    // A copy's destructor would lift the bound while the first object still stands for it.
    AddressSpaceBound(const AddressSpaceBound&) = delete;
    AddressSpaceBound& operator=(const AddressSpaceBound&) = delete;

  private:
    rlimit saved_{};
};

// A file above the library's own 10 MiB map limit, damaged the same ways, reported with the map
// and with the map made impossible (the library's cache, as for large files before the map).
// QUILLMERE_LARGE_COPIES sets the number of copies for a longer measurement.
TEST(DamagedFileTest, LargeFileWithAndWithoutTheMap) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    const fs::path file = dir / "large.db";
    constexpr std::size_t kPageSize = 4096;
    fixtures::MakeBtree(file, {.keys = 800000, .pageSize = kPageSize});
    const std::string base = fixtures::ReadBytes(file);
    // Keeps the file well above the library's map limit; otherwise both runs of a copy could take
    // the same path.
    ASSERT_GT(base.size(), std::size_t{25} << 20);
    const char* setting = std::getenv("QUILLMERE_LARGE_COPIES");
    // Text that is no number counts as 0, and then no copy is run.
    const int copies = setting != nullptr ? std::atoi(setting) : 40;

    struct Tally {
        std::map<ChildReport::Outcome, int> outcomes;
        std::map<std::string, int> crashes;
    };
    std::map<bool, Tally> tallies;  // by whether the map could be made
    std::mt19937 random(kSeed);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t pages = base.size() / kPageSize;
    for (int copy = 0; copy < copies; ++copy) {
        std::string bytes = base;
        const int changes = 1 + static_cast<int>(below(4));
        const std::size_t where = below(3);
        for (int c = 0; c < changes; ++c) {
            std::size_t offset = where == 0   ? below(512)
                                 : where == 1 ? below(pages) * kPageSize + below(26)
                                              : below(bytes.size());
            bytes[offset] = static_cast<char>(random());
        }
        fixtures::WriteBytes(file, bytes);
        for (bool mapped : {true, false}) {
            // The lambda ends the bound's life as soon as the child is done. The file is read back
            // whole below, and that needs more than the room of half its size.
            ChildReport child = [&] {
                if (mapped) {
                    return ReportInChild(file.string(), {.timeoutSeconds = 20});
                }
                // Half the file's size as room: for a 30 MiB file 15 MiB are left, too little to
                // map it whole.
                AddressSpaceBound bound(base.size() / 2);
                return ReportInChild(file.string(), {.timeoutSeconds = 20});
            }();
            Tally& tally = tallies[mapped];
            ++tally.outcomes[child.outcome];
            EXPECT_NE(child.outcome, ChildReport::TimedOut) << "copy " << copy << " hung";
            // Also guards the second run, which reads the same file and must meet the same damage
            // as the mapped one.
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
        // Not const, because looking up an outcome that never occurred adds it with a count of 0,
        // which is then printed.
        Tally& tally = tallies[mapped];
        std::cout << copies << " damaged copies of a " << (base.size() >> 20) << " MiB file (seed "
                  << kSeed << "), " << (mapped ? "mapped" : "through the cache") << ": "
                  << tally.outcomes[ChildReport::Reported] << " reported, "
                  << tally.outcomes[ChildReport::Refused] << " refused with an error, "
                  << tally.outcomes[ChildReport::Crashed] << " crashed inside the library, "
                  << tally.outcomes[ChildReport::TimedOut] << " hung\n";
        for (const auto& [where, count] : tally.crashes) {
            std::cout << "  " << count << " x " << where << "\n";
        }
    }
}

}  // namespace
