/*
 * Checks the text handed to an error box: its closing period, its title, the cutting of long
 * messages and details, and the bounded collection of diagnostic lines. Each test walks a table of
 * rows, an input beside the exact text expected or, for the collected lines, its beginning and
 * end. The box's functions turn one string into another, while a Diagnostics object gathers lines
 * through Add and gives them back joined by Text. Long inputs are built from the bounds
 * themselves, whose values are pinned at compile time.
 */
#include <db.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "ErrorBox.h"
#include "ReportBounds.h"

namespace {

// The bounds the box's texts show, which the tests below build their cases on.
static_assert(kMaxBoxText == 2048);
static_assert(kMaxDiagnosticLines == 1000);
static_assert(kMaxCountedDistinct == 100000);
static_assert(kMaxDiagnosticLineBytes == 2048);
// With long lines this bound is reached well before the one on lines: 1000 lines of 2048 bytes
// would come to about 2 MB.
static_assert(kMaxDiagnosticBytes == 128 * 1024);

// A period follows a letter, a digit or a slash, and a last letter of several bytes counts as a
// letter too. A closing parenthesis, a period, a dash or a line break at the end takes none, and
// an empty message stays empty.
TEST(ErrorBoxTest, PeriodRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"Error #2: No such file or directory", "Error #2: No such file or directory."},
        {"Error #7: code 7", "Error #7: code 7."},
        {"Berkeley DB not found (libdb-5.3.so)", "Berkeley DB not found (libdb-5.3.so)"},
        {"Already ends.", "Already ends."},
        {"ends in a line break\n", "ends in a line break\n"},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
        {"ends in a letter outside ASCII \xc3\xbc", "ends in a letter outside ASCII \xc3\xbc."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        // The message names the row that failed, and the rows after it still run.
        EXPECT_EQ(ErrorBoxText(message), shown) << message;
    }
}

// The rows keep what stands before the first dot, so "QuillMere.v2.bin" loses both endings and
// ".hidden" leaves nothing. The first letter stays as it is and the later ones become small.
TEST(ErrorBoxTest, TitleFromTheExecutableName) {
    const std::pair<const char*, const char*> cases[] = {
        {"quillmere", "quillmere"},
        {"Quillmere.exe", "Quillmere"},
        {"QUILLMERE.EXE", "Quillmere"},
        {"QuillMere.v2.bin", "Quillmere"},
        {"window_tests", "window_tests"},
        {".hidden", ""},
        {"x", "x"},
    };
    for (const auto& [file, title] : cases) {
        EXPECT_EQ(ApplicationTitle(file), title) << file;
    }
}

// A message longer than the box's bound is cut at a character's start, with a mark, and then
// takes the period rule like any other.
TEST(ErrorBoxTest, ALongMessageIsCutWithAMark) {
    const std::string two = "\xc3\xa9";  // one character, two bytes
    struct Case {
        const char* description;
        std::string message, shown;
    };
    // The mark counts bytes, not characters: 2047 letters, a two-byte character and "b" are cut at
    // 2047, not 2048, which leaves 3 bytes unshown. Cut messages get no period because the mark
    // ends in a parenthesis.
    const Case cases[] = {
        {"at the bound", std::string(kMaxBoxText, 'a'), std::string(kMaxBoxText, 'a') + "."},
        {"one over", std::string(kMaxBoxText + 1, 'a'),
         std::string(kMaxBoxText, 'a') + "... (1 more bytes not shown)"},
        {"a character across the bound", std::string(kMaxBoxText - 1, 'a') + two + "b",
         std::string(kMaxBoxText - 1, 'a') + "... (3 more bytes not shown)"},
        {"a mebibyte", std::string(1 << 20, 'a'),
         std::string(kMaxBoxText, 'a') + "... (" + std::to_string((1 << 20) - kMaxBoxText) +
             " more bytes not shown)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.description;
    }
}

// Each line of the details is cut as the main text is, the others left as they are: a line of
// 64 KiB held the Qt box for seconds as it opened its details.
TEST(ErrorBoxTest, EachLineOfTheDetailsIsCutWithAMark) {
    const std::string two = "\xc3\xa9";  // one character, two bytes
    // Fits only the rows whose line is a single byte over the bound.
    const std::string mark = "... (1 more bytes not shown)";
    struct Case {
        const char* description;
        std::string details, shown;
    };
    // The bound starts afresh on each line, and the line break is neither counted nor lost: it
    // follows the mark. Two lines of 131072 bytes thus each report 129024 bytes not shown.
    const Case cases[] = {
        {"short lines as they are", "first\nsecond\n\nlast", "first\nsecond\n\nlast"},
        {"no period added", "Ends.", "Ends."},
        {"a line at the bound", std::string(kMaxBoxText, 'a') + "\nb",
         std::string(kMaxBoxText, 'a') + "\nb"},
        {"the first line one over", std::string(kMaxBoxText + 1, 'a') + "\nb",
         std::string(kMaxBoxText, 'a') + mark + "\nb"},
        {"the middle line one over", "a\n" + std::string(kMaxBoxText + 1, 'b') + "\nc",
         "a\n" + std::string(kMaxBoxText, 'b') + mark + "\nc"},
        {"the last line one over, then a line break", std::string(kMaxBoxText + 1, 'a') + "\n",
         std::string(kMaxBoxText, 'a') + mark + "\n"},
        {"a character across the bound", std::string(kMaxBoxText - 1, 'a') + two + "b",
         std::string(kMaxBoxText - 1, 'a') + "... (3 more bytes not shown)"},
        {"two lines of 128 KiB", std::string(128 << 10, 'a') + "\n" + std::string(128 << 10, 'b'),
         std::string(kMaxBoxText, 'a') + "... (" + std::to_string((128 << 10) - kMaxBoxText) +
             " more bytes not shown)\n" + std::string(kMaxBoxText, 'b') + "... (" +
             std::to_string((128 << 10) - kMaxBoxText) + " more bytes not shown)"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorBoxDetails(c.details), c.shown) << c.description;
    }
}

// The kept lines in their order with their counts, as before the bound; past the bound, one
// line counts the rest, however many come and however often.
TEST(DiagnosticsTest, AtMostTheBoundOfDistinctLinesThenTheirCount) {
    struct Case {
        const char* description;
        std::function<void(Diagnostics&)> add;
        std::string head, tail;  // how the text begins and ends
    };
    // The whole range is gone through once per pass, so repeats of a line come far apart rather
    // than in a row. The numbers are captured by value because the returned function outlives this
    // call.
    auto numbered = [](int from, int to, int times) {
        return [=](Diagnostics& d) {
            for (int t = 0; t < times; ++t) {
                for (int i = from; i < to; ++i) {
                    d.Add("line " + std::to_string(i));
                }
            }
        };
    };
    const int bound = static_cast<int>(kMaxDiagnosticLines);
    const Case cases[] = {
        {"repeats counted, in their first order",
         [](Diagnostics& d) {
             // "b" comes first and keeps that place with its count of 3; lines that came once
             // carry no count.
             for (const char* line : {"b", "a", "b", "c", "b"}) {
                 d.Add(line);
             }
         },
         "b (3 times)\na\nc", "b (3 times)\na\nc"},
        {"the bound exactly", numbered(0, bound, 1), "line 0\nline 1\n",
         "\nline " + std::to_string(bound - 1)},
        {"one more", numbered(0, bound + 1, 1), "line 0\n",
         "\nline " + std::to_string(bound - 1) +
             "\n... and 1 more different lines, 1 lines in all, not shown"},
        {"the rest twice, the kept lines counted still", numbered(0, bound + 500, 2),
         "line 0 (2 times)\n",
         "(2 times)\n... and 500 more different lines, 1000 lines in all, not shown"},
        {"past the distinct lines told apart",
         numbered(0, bound + static_cast<int>(kMaxCountedDistinct) + 7, 1), "line 0\n",
         "\n... and at least " + std::to_string(kMaxCountedDistinct) + " more different lines, " +
             std::to_string(kMaxCountedDistinct + 7) + " lines in all, not shown"},
        {"long lines cut, and the bytes bounded",
         [](Diagnostics& d) {
             // The number stands in front so that the lines still differ once cut. Each kept line
             // takes 2048 bytes, 6 for " [cut]" and 1 for the line break; 131072 / 2055 gives 63
             // kept, so 137 are counted as not shown.
             for (int i = 0; i < 200; ++i) {
                 d.Add(std::to_string(i) + std::string(1 << 20, 'x'));
             }
         },
         "0" + std::string(kMaxDiagnosticLineBytes - 1, 'x') + " [cut]\n",
         std::to_string(200 - kMaxDiagnosticBytes / (kMaxDiagnosticLineBytes + 7)) +
             " more different lines, " +
             std::to_string(200 - kMaxDiagnosticBytes / (kMaxDiagnosticLineBytes + 7)) +
             " lines in all, not shown"},
    };
    for (const Case& c : cases) {
        Diagnostics diagnostics;
        c.add(diagnostics);
        const std::string text = diagnostics.Text();
        EXPECT_EQ(text.substr(0, c.head.size()), c.head) << c.description;
        // Must come before the next check: with a text shorter than the tail, the unsigned
        // subtraction would wrap and substr would throw.
        ASSERT_GE(text.size(), c.tail.size()) << c.description;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.description;
        // The 256 bytes leave room for the closing line that counts the rest.
        EXPECT_LT(text.size(), kMaxDiagnosticBytes + 256) << c.description;
    }
}

}  // namespace
