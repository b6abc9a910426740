// Valid files with bytes changed by a seeded generator (in the metadata page, in page headers,
// anywhere), each reported in a child process with a time limit. No report may hang or change
// its file, and a crash may only lie inside the library.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>

#include "ChildReport.h"
#include "DbFixtures.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 3000;
constexpr std::uint32_t kSeed = 20261220;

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
        frame = frames.substr(start, end - start);
        if (frame.find("libc.so") == std::string::npos) {
            break;
        }
        start = end == std::string::npos ? frames.size() : end + 1;
    }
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
        base.shape.pageSize = static_cast<std::uint32_t>(base.pageSize);
        fixtures::MakeBtree(dir / (base.name + ".db"), base.shape);
        base.bytes = fixtures::ReadBytes(dir / (base.name + ".db"));
    }

    std::mt19937 random(kSeed);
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
        const std::size_t where = below(3);
        for (int c = 0; c < changes; ++c) {
            std::size_t offset = where == 0 ? below(512)  // metadata
                                 : where == 1
                                     ? below(pages) * base.pageSize + below(26)  // page header
                                     : below(bytes.size());                      // anywhere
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

}  // namespace
