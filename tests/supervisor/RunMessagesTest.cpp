/*
 * Calls the functions that word the program's messages with fixed arguments and compares each
 * result with its full text. A single table pairs the made text with the expected one, and one
 * loop goes through it. Two parts of the wording depend on the machine, the name of the verify
 * command and the byte order, so they are worked out first and joined into the expected texts. The
 * functions are called independently of one another, and the rows can stand in any order.
 */
#include <db.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "KindNames.h"
#include "RunMessages.h"

namespace {

// The box's texts word for word: the window and worker tests build what they expect with these
// same functions, so a changed word shows here only.
TEST(RunMessagesTest, EachTextWordForWord) {
    // Holds nothing that would be shown escaped, so it can stand in the expected texts as it is;
    // the row with a line feed in its path covers the other case.
    const std::string path = "/data/orders.db";
#ifdef _WIN32
    // The command differs by platform in its name only. Four of the expected lines end with it, so
    // a change of the command is made here once for all of them.
    const std::string verify = "db_verify /data/orders.db";
#else
    const std::string verify = "db5.3_verify /data/orders.db";
#endif
    // KindLine is told whether the file's byte order differs from the machine's, not which order
    // it is. On a little-endian machine false must read "little-endian" and true "big-endian"; on
    // a big-endian one the two are exchanged.
    const bool little = std::endian::native == std::endian::little;
    const std::string here = little ? "little-endian" : "big-endian";
    const std::string other = little ? "big-endian" : "little-endian";
    // Some rows mark where the wording turns: 1000 ms is written as "1 s" but 1500 ms stays "1500
    // ms", as it is no whole number of seconds. An empty text means there is nothing to say: for
    // DB_BTREE from both KindPhrase and KindLine, and for an empty list given to UnconfinedLine.
    const std::pair<std::string, std::string> cases[] = {
        {LibraryStoppedMessage(path, "a segmentation fault"),
         "Cannot read /data/orders.db: the Berkeley DB library stopped with a segmentation fault "
         "while reading it"},
        {FileChangedMessage(path),
         "Cannot read /data/orders.db: the file changed while it was read"},
        {TimeLimitMessage(path, std::chrono::seconds(25)),
         "Cannot read /data/orders.db: the Berkeley DB library did not finish reading it within "
         "25 s"},
        {ReportStoppedMessage(path),
         "The report of /data/orders.db was stopped before it finished"},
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
        {FileLine(path), "File: /data/orders.db"},
        {FileLine(path, true), "Not a Berkeley DB database: /data/orders.db"},
        // The details' first line stays one line whatever the path holds.
        {FileLine("/data/two\nlines.db"), "File: /data/two\\nlines.db"},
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
         "The library's verifier stopped with an abort; to verify the file yourself, run: " +
             verify},
        {VerifierTimeLimitLine(std::chrono::seconds(5), path),
         "The library's verifier did not finish within 5 s; to verify the file yourself, run: " +
             verify},
        {VerifierNotRunLine(100, path),
         "The library's verifier was not run on a file of more than 100 MiB; to verify the file, "
         "run: " +
             verify},
        {VerificationStoppedLine(path),
         "The verification was stopped; to verify the file, run: " + verify},
        {UnconfinedLine({"seccomp filter", "Landlock network rules"}),
         "The report program ran without: seccomp filter, Landlock network rules."},
        {UnconfinedLine({}), ""},
    };
    for (const auto& [made, text] : cases) {
        // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run shows
        // all the texts that changed.
        EXPECT_EQ(made, text);
    }
}

}  // namespace
