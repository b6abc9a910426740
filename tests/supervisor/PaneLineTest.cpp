#include <gtest/gtest.h>

#include <string>

#include "PaneLine.h"
#include "ReportBounds.h"

namespace {

static_assert(kMaxLineBytes == 8192);

struct PaneLineCase {
    std::string description, line, shown;
};
void PrintTo(const PaneLineCase& c, std::ostream* os) {
    *os << c.description;
}

// What ends or breaks a line is shown escaped, all else as it came: a backslash too, which every
// Windows path holds.
class PaneLineTest : public ::testing::TestWithParam<PaneLineCase> {};

TEST_P(PaneLineTest, BreaksAreShownEscapedTheRestAsItCame) {
    EXPECT_EQ(PaneLine(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PaneLineTest,
    ::testing::Values(PaneLineCase{"plain", "nkeys        500", "nkeys        500"},
                      PaneLineCase{"empty", "", ""},
                      PaneLineCase{"windows_path", "Opened: C:\\Users\\x\\a.db",
                                   "Opened: C:\\Users\\x\\a.db"},
                      PaneLineCase{"tab", "a\tb", "a\tb"},
                      PaneLineCase{"line_feed", "Opened: /tmp/a\nb.db", "Opened: /tmp/a\\nb.db"},
                      PaneLineCase{"carriage_return", "a\rb\r\n", "a\\rb\\r\\n"},
                      PaneLineCase{"vertical_tab_form_feed", "a\vb\fc", "a\\x0Bb\\x0Cc"},
#ifndef _WIN32
                      PaneLineCase{"line_separator",
                                   "a\xE2\x80\xA8"
                                   "b",
                                   "a\\xE2\\x80\\xA8b"},
                      PaneLineCase{"paragraph_separator", "\xE2\x80\xA9", "\\xE2\\x80\\xA9"},
                      PaneLineCase{"next_line",
                                   "a\xC2\x85"
                                   "b",
                                   "a\\xC2\\x85b"},
                      PaneLineCase{"other_characters", "\xC3\xA9\xE2\x80\xA6\xC2\xA0",
                                   "\xC3\xA9\xE2\x80\xA6\xC2\xA0"},
                      PaneLineCase{"cut_sequence", "a\xE2\x80", "a\xE2\x80"},
#endif
                      PaneLineCase{"bound_unbroken", std::string(kMaxLineBytes, 'a'),
                                   std::string(kMaxLineBytes, 'a')}),
    [](const auto& info) { return info.param.description; });

// A line whose escapes make it longer than a line may be is cut, never inside an escape, with
// a mark that says how long it was.
TEST(PaneLineTest, ALineGrownPastTheBoundIsCutWithAMark) {
    for (const std::size_t breaks : {kMaxLineBytes / 2 + 1, kMaxLineBytes}) {
        const std::string shown = PaneLine(std::string(breaks, '\n'));
        const std::string mark =
            "... (cut: a line of " + std::to_string(2 * breaks) + " bytes with its breaks shown)";
        ASSERT_LE(shown.size(), kMaxLineBytes) << breaks;
        ASSERT_GT(shown.size(), mark.size());
        EXPECT_EQ(shown.substr(shown.size() - mark.size()), mark);
        const std::string kept = shown.substr(0, shown.size() - mark.size());
        EXPECT_EQ(kept.size() % 2, 0u) << "an escape cut in two";
        EXPECT_EQ(kept.find_first_not_of("\\n"), std::string::npos);
        EXPECT_GT(kept.size(), kMaxLineBytes - mark.size() - 4);
    }
}

}  // namespace
