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
#include "WorkerMessages.h"

namespace {

// The bounds the box's texts show, which the tests below build their cases on.
static_assert(kMaxBoxText == 2048);
static_assert(kMaxDiagnosticLines == 1000);
static_assert(kMaxCountedDistinct == 100000);
static_assert(kMaxDiagnosticLineBytes == 2048);
static_assert(kMaxDiagnosticBytes == 128 * 1024);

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
        EXPECT_EQ(ErrorBoxText(message), shown) << message;
    }
}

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
    const std::string mark = "... (1 more bytes not shown)";
    struct Case {
        const char* description;
        std::string details, shown;
    };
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
        {"two lines of 128 KiB",
         std::string(128 << 10, 'a') + "\n" + std::string(128 << 10, 'b'),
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
        ASSERT_GE(text.size(), c.tail.size()) << c.description;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.description;
        EXPECT_LT(text.size(), kMaxDiagnosticBytes + 256) << c.description;
    }
}

// The box's texts word for word: the window and worker tests build what they expect with these
// same functions, so a changed word shows here only.
TEST(WorkerMessagesTest, EachTextWordForWord) {
    const std::string path = "/data/orders.db";
#ifdef _WIN32
    const std::string verify = "db_verify /data/orders.db";
#else
    const std::string verify = "db5.3_verify /data/orders.db";
#endif
    const bool little = std::endian::native == std::endian::little;
    const std::string here = little ? "little-endian" : "big-endian";
    const std::string other = little ? "big-endian" : "little-endian";
    const std::pair<std::string, std::string> cases[] = {
        {LibraryStoppedMessage(path, "a segmentation fault"),
         "Cannot read /data/orders.db: the Berkeley DB library stopped with a segmentation fault "
         "while reading it"},
        {FileChangedMessage(path), "Cannot read /data/orders.db: the file changed while it was read"},
        {TimeLimitMessage(path, std::chrono::seconds(25)),
         "Cannot read /data/orders.db: the Berkeley DB library did not finish reading it within "
         "25 s"},
        {ReportStoppedMessage(path), "The report of /data/orders.db was stopped before it finished"},
        {WorkerNotStartedMessage("/opt/q/quillmere-report", "No such file or directory"),
         "Cannot start the report program /opt/q/quillmere-report: No such file or directory"},
        {WorkerEndedEarlyMessage(path, 7),
         "The report program ended before it finished the report of /data/orders.db (exit code 7)"},
        {WorkerDamagedAnswerMessage(path, "its last record is cut short"),
         "The report program sent a damaged answer for /data/orders.db (its last record is cut "
         "short)"},
        {WorkerHeldOnMessage(path, 1000),
         "The report program ended its answer for /data/orders.db before the report's end but did "
         "not exit; it was ended after 1 s"},
        {WorkerHeldOnMessage(path, 1500),
         "The report program ended its answer for /data/orders.db before the report's end but did "
         "not exit; it was ended after 1500 ms"},
        {WorkerUnconfinedMessage(path, "seccomp filter"),
         "Cannot read /data/orders.db: the report program reads no file without its seccomp "
         "filter, which this system cannot give it"},
        {KindPhrase(DB_HASH), "a Berkeley DB hash database"},
        {KindPhrase(DB_RECNO), "a Berkeley DB recno database"},
        {KindPhrase(DB_QUEUE), "a Berkeley DB queue database"},
        {KindPhrase(DB_HEAP), "a Berkeley DB heap database"},
        {KindPhrase(DB_BTREE), ""},
        {KindLine(DB_QUEUE, 4096, false),
         "The file is a Berkeley DB queue database (" + here + ", pages of 4096 bytes)."},
        {KindLine(DB_HEAP, 65536, true),
         "The file is a Berkeley DB heap database (" + other + ", pages of 65536 bytes)."},
        {KindLine(DB_BTREE, 4096, false), ""},
        {EncryptedFileLine(), "The file is encrypted and can be read only with its password."},
        {VerifiedSoundLine(), "The library's verifier finds no damage in the file."},
        {VerifierFoundHeading(), "The library's verifier finds the file damaged:"},
        {VerifierFoundBeforeHeading(), "Before it stopped, the library's verifier found:"},
        {VerifierStoppedLine("an abort", path),
         "The library's verifier stopped with an abort; to verify the file yourself, run: " + verify},
        {VerifierTimeLimitLine(std::chrono::seconds(5), path),
         "The library's verifier did not finish within 5 s; to verify the file yourself, run: " +
             verify},
        {VerifierNotRunLine(100, path),
         "The library's verifier was not run on a file of more than 100 MiB; to verify the file, "
         "run: " + verify},
        {VerificationStoppedLine(path),
         "The verification was stopped; to verify the file, run: " + verify},
        {UnconfinedLine({"seccomp filter", "Landlock network rules"}),
         "The report program ran without: seccomp filter, Landlock network rules."},
        {UnconfinedLine({}), ""},
    };
    for (const auto& [made, text] : cases) {
        EXPECT_EQ(made, text);
    }
}

// The report's time limit in seconds by the bytes the file takes on the disk: 25 s, or a
// quarter second per whole MiB once that is more.
TEST(ReportTimeLimitTest, TheSecondsForEachSize) {
    constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
    const std::pair<std::uintmax_t, long long> cases[] = {
        {0, 25},
        {4096, 25},
        {100 * kMiB, 25},
        {101 * kMiB, 25},
        {104 * kMiB - 1, 25},
        {104 * kMiB, 26},
        {1024 * kMiB - 1, 255},
        {1024 * kMiB, 256},
        {10 * 1024 * kMiB, 2560},
        {std::uintmax_t{1} << 40, 262144},
    };
    for (const auto& [bytes, seconds] : cases) {
        EXPECT_EQ(ReportTimeLimit(bytes).count(), seconds) << bytes << " bytes";
    }
}

}  // namespace
