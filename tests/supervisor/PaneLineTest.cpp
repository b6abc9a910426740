#include <gtest/gtest.h>

#include <string>

#include "PaneLine.h"
#include "ReportBounds.h"
#include "Statistics.h"

namespace {

static_assert(kMaxLineBytes == 8192);
static_assert(kMaxWindowsLineBytes == 4608);
static_assert(kMaxNonAsciiPerLine == 1024);
static_assert(kMaxPictographsPerLine == 8);
static_assert(kMaxMarksPerCharacter == 8);

struct PaneLineCase {
    std::string description, line, shown;
};
void PrintTo(const PaneLineCase& c, std::ostream* os) {
    *os << c.description;
}

// What ends or breaks a line is shown escaped, all else as it came: a backslash too, which every
// Windows path holds, and the letters of every script.
class PaneLineTest : public ::testing::TestWithParam<PaneLineCase> {};

TEST_P(PaneLineTest, BreaksAreShownEscapedTheRestAsItCame) {
    EXPECT_EQ(PaneLine(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PaneLineTest,
    ::testing::Values(
        PaneLineCase{"plain", "nkeys        500", "nkeys        500"},
        PaneLineCase{"empty", "", ""},
        PaneLineCase{"windows_path", "Opened: C:\\Users\\x\\a.db", "Opened: C:\\Users\\x\\a.db"},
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
        // The other C1 controls too, as the report's names show them: the first, and the
        // terminal's command introducer.
        PaneLineCase{"other_c1_controls",
                     "a\xC2\x80"
                     "b\xC2\x9B"
                     "c",
                     "a\\xC2\\x80b\\xC2\\x9Bc"},
        PaneLineCase{"other_characters", "\xC3\xA9\xE2\x80\xA6\xC2\xA0",
                     "\xC3\xA9\xE2\x80\xA6\xC2\xA0"},
        PaneLineCase{"cut_sequence", "a\xE2\x80", "a\xE2\x80"},
#endif
        // What sound reports carry, in paths and names, as written.
        PaneLineCase{"accents", "Opened: /home/zoë/Données żółw/naïve.db",
                     "Opened: /home/zoë/Données żółw/naïve.db"},
        PaneLineCase{"decomposed_accents", "Opened: /srv/Tiê\u0301ng Vie\u0323\u0302t.db",
                     "Opened: /srv/Tiê\u0301ng Vie\u0323\u0302t.db"},
        PaneLineCase{"han_kana_hangul", "Opened: /home/田中/ドキュメント/고객 관리.db",
                     "Opened: /home/田中/ドキュメント/고객 관리.db"},
        PaneLineCase{"hebrew_arabic_devanagari", "Database: שָׁלוֹם مَرْحَبًا क्षत्रिय",
                     "Database: שָׁלוֹם مَرْحَبًا क्षत्रिय"},
        PaneLineCase{"emoji_sequences",
                     "Opened: /home/ana/Fotos 🎉/👨‍👩‍👧‍👦 🇫🇷 "
                     "🏴󠁧󠁢󠁳󠁣󠁴󠁿.db",
                     "Opened: /home/ana/Fotos 🎉/👨‍👩‍👧‍👦 🇫🇷 "
                     "🏴󠁧󠁢󠁳󠁣󠁴󠁿.db"},
        PaneLineCase{"not_utf8", "Opened: /tmp/caf\xE9\xFF.db", "Opened: /tmp/caf\xE9\xFF.db"},
        PaneLineCase{"bound_unbroken", std::string(kMaxLineBytes, 'a'),
                     std::string(kMaxLineBytes, 'a')}),
    [](const auto& info) { return info.param.description; });

// A line whose escapes make it longer than a line may be is cut, never inside an escape, with
// a mark that says how long it was.
TEST(PaneLineTest, ALineGrownPastTheBoundIsCutWithAMark) {
    for (const std::size_t breaks : {kMaxLineBytes / 2 + 1, kMaxLineBytes}) {
        const std::string shown = PaneLine(std::string(breaks, '\n'));
        const std::string mark =
            "... (cut: a line of " + std::to_string(2 * breaks) + " bytes once escaped)";
        ASSERT_LE(shown.size(), kMaxLineBytes) << breaks;
        ASSERT_GT(shown.size(), mark.size());
        EXPECT_EQ(shown.substr(shown.size() - mark.size()), mark);
        const std::string kept = shown.substr(0, shown.size() - mark.size());
        EXPECT_EQ(kept.size() % 2, 0u) << "an escape cut in two";
        EXPECT_EQ(kept.find_first_not_of("\\n"), std::string::npos);
        EXPECT_GT(kept.size(), kMaxLineBytes - mark.size() - 4);
    }
}

// The Windows pane's shorter bound keeps a sound report's longest line whole: the heading of a
// name cut at its bound, each byte of it shown as an escape of four. A line past that bound is
// cut there, plain ASCII too.
TEST(PaneLineTest, AShorterBoundKeepsTheLongestHeadingAndCutsTheRest) {
    const std::string heading = "Database: " + ShownName(std::string(5000, '\x01'));
    ASSERT_EQ(heading.size(), 4137u);
    EXPECT_EQ(PaneLine(heading, kMaxWindowsLineBytes), heading);
    const std::string path = "Opened: C:\\" + std::string(kMaxWindowsLineBytes, 'a');
    const std::string shown = PaneLine(path, kMaxWindowsLineBytes);
    const std::string mark = "... (cut: a line of 4619 bytes once escaped)";
    ASSERT_EQ(shown.size(), kMaxWindowsLineBytes);
    EXPECT_EQ(shown, path.substr(0, kMaxWindowsLineBytes - mark.size()) + mark);
    EXPECT_EQ(PaneLine(path), path);  // within the common bound
}

#ifndef _WIN32
// What costs the pane's layout the most is shown as escapes past its bounds, which lines of
// any length reach: marks on one letter, emoji, characters beyond ASCII.
struct BoundCase {
    std::string description, line, shown;
};
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.description;
}

class PaneLineBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PaneLineBoundTest, WhatPassesTheBoundIsShownEscaped) {
    EXPECT_EQ(PaneLine(GetParam().line), GetParam().shown);
}

std::string Repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PaneLineBoundTest,
    ::testing::Values(
        BoundCase{"eight_marks", "a" + Repeated("\u0301", 8), "a" + Repeated("\u0301", 8)},
        BoundCase{"ten_marks", "a" + Repeated("\u0301", 10) + "b",
                  "a" + Repeated("\u0301", 8) + "\\u{0301}\\u{0301}b"},
        BoundCase{"marks_of_each_letter", Repeated("e" + Repeated("\u0323", 9), 2),
                  Repeated("e" + Repeated("\u0323", 8) + "\\u{0323}", 2)},
        BoundCase{"mark_without_letter", "\u0301a", "\\u{0301}a"},
        BoundCase{"mark_on_an_escape", "a\n\u0301", "a\\n\\u{0301}"},
        BoundCase{"eight_emoji", Repeated("🎉", 8), Repeated("🎉", 8)},
        BoundCase{"emoji_past_eight", Repeated("🎉", 9) + "✅",
                  Repeated("🎉", 8) + "\\u{1F389}\\u{2705}"},
        BoundCase{"joined_emoji", Repeated("👩\u200D", 9),
                  Repeated("👩\u200D", 8) + "\\u{1F469}\\u{200D}"},
        BoundCase{"modifiers_count_as_emoji", Repeated("a🏽", 9),
                  Repeated("a🏽", 8) + "a\\u{1F3FD}"},
        // Hangul written in its conjoining letters, as some systems write a file's name: each
        // syllable as written, however many follow; one endless syllable cut past the bound.
        BoundCase{"jamo_syllables",
                  Repeated("\u1112\u1161\u11AB\u1100\u1173\u11AF", 4) + " \uD55C\u11A8",
                  Repeated("\u1112\u1161\u11AB\u1100\u1173\u11AF", 4) + " \uD55C\u11A8"},
        BoundCase{"jamo_run", Repeated("\u1100", 11) + "a",
                  Repeated("\u1100", 9) + "\\u{1100}\\u{1100}a"},
        BoundCase{"characters_past_1024", Repeated("é", 1024) + "éx\xFF",
                  Repeated("é", 1024) + "\\u{00E9}x\\xFF"},
        BoundCase{"han_past_1024", Repeated("字", 1025), Repeated("字", 1024) + "\\u{5B57}"},
        BoundCase{"reordering", "Opened: /tmp/\u202Egpj.db\u202C \u2067x\u2069",
                  "Opened: /tmp/\\u{202E}gpj.db\\u{202C} \\u{2067}x\\u{2069}"},
        BoundCase{"six_digits", Repeated("é", 1024) + "\U0010FFFD",
                  Repeated("é", 1024) + "\\u{10FFFD}"}),
    [](const auto& info) { return info.param.description; });

// Escapes grow a line past the bound: it is cut there, never inside an escape.
TEST(PaneLineTest, ALineOfMarksIsCutWithAMarkBetweenEscapes) {
    const std::string line = "a" + Repeated("\u0301", (kMaxLineBytes - 1) / 2);
    ASSERT_EQ(line.size(), kMaxLineBytes - 1);
    const std::string shown = PaneLine(line);
    const std::string mark = "... (cut: a line of 32713 bytes once escaped)";
    ASSERT_LE(shown.size(), kMaxLineBytes);
    ASSERT_GT(shown.size(), mark.size());
    EXPECT_EQ(shown.substr(shown.size() - mark.size()), mark);
    const std::string kept = shown.substr(0, shown.size() - mark.size());
    const std::string shownMarks = "a" + Repeated("\u0301", 8);
    EXPECT_EQ(kept.substr(0, shownMarks.size()), shownMarks);
    EXPECT_EQ(kept.substr(shownMarks.size()),
              Repeated("\\u{0301}", (kept.size() - shownMarks.size()) / 8));
    EXPECT_GT(kept.size(), kMaxLineBytes - mark.size() - 8);
}
#endif

}  // namespace
