/*
 * Turns the outcome of a report or of the library's verification into the English text shown to
 * the user. The functions share no state and can be called in any order: their text depends on
 * their arguments, the byte order of the machine and the library version compiled against. The
 * verifier lines that take a path end with VerifyCommand, which quotes it through ShellWord, so
 * the form of the suggested command is decided in one place.
 */
#include "RunMessages.h"

#include <db.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "KindNames.h"
#include "PaneLine.h"

// The cause lands in mid-sentence after "stopped with", so it has to be a noun phrase, as
// CrashCause returns: "a segmentation fault" fits.
std::string LibraryStoppedMessage(const std::string& path, const std::string& cause) {
    return "Cannot read " + path + ": the Berkeley DB library stopped with " + cause +
           " while reading it";
}

std::string FileChangedMessage(const std::string& path) {
    return "Cannot read " + path + ": the file changed while it was read";
}

// A caller holding a finer duration must round it first, since chrono does not convert
// milliseconds to seconds implicitly.
std::string TimeLimitMessage(const std::string& path, std::chrono::seconds limit) {
    return "Cannot read " + path + ": the Berkeley DB library did not finish reading it within " +
           std::to_string(limit.count()) + " s";
}

std::string ReportStoppedMessage(const std::string& path) {
    return "The report of " + path + " was stopped before it finished";
}

std::string WorkerNotStartedMessage(const std::string& program, const std::string& reason) {
    return "Cannot start the report program " + program + ": " + reason;
}

std::string WorkerEndedEarlyMessage(const std::string& path, std::uint32_t exitCode) {
    return "The report program ended before it finished the report of " + path + " (exit code " +
           std::to_string(exitCode) + ")";
}

std::string WorkerDamagedAnswerMessage(const std::string& path, const std::string& what) {
    return "The report program sent a damaged answer for " + path + " (" + what + ")";
}

std::string WorkerHeldOnMessage(const std::string& path, int graceMs) {
    // Whole seconds are shown as such and anything else stays exact: 2000 gives "2 s", 1500 gives
    // "1500 ms".
    return "The report program ended its answer for " + path +
           " before the report's end but did not exit; it was ended after " +
           (graceMs % 1000 == 0 ? std::to_string(graceMs / 1000) + " s"
                                : std::to_string(graceMs) + " ms");
}

std::string FileLine(const std::string& path, bool notDatabase) {
    return PaneLine((notDatabase ? "Not a Berkeley DB database: " : "File: ") + path);
}

std::string KindLine(int type, std::uint32_t pageSize, bool swapped) {
    const std::string phrase = KindPhrase(type);
    // An empty phrase means a type with no wording, so the caller gets no line instead of a broken
    // sentence.
    if (phrase.empty()) {
        return {};
    }
    const std::uint16_t probe = 1;
    // The byte at the lowest address of a 16-bit 1 is 1 only on a little-endian machine.
    const bool littleHere = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    // swapped is relative to this machine: on a little-endian one, a swapped file gives true !=
    // true, hence big-endian.
    const bool little = littleHere != swapped;
    return "The file is " + phrase + " (" + (little ? "little-endian" : "big-endian") +
           ", pages of " + std::to_string(pageSize) + " bytes).";
}

std::string EncryptedFileLine() {
    return "The file is encrypted and can be read only with its password.";
}

std::string WrongPasswordLine() {
    return "The password is wrong: the file cannot be read with it.";
}

namespace {

// A path as a shell takes it back: quoted unless it is all plain characters.
std::string ShellWord(const std::string& path) {
    // all_of holds for an empty string, so that case is excluded first; otherwise the argument
    // would vanish from the command.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        // The cast matters for bytes above 127: isalnum is undefined for a negative char.
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::strchr("/._-+,:@%=", c) != nullptr;
    });
    if (plain) {
        return path;
    }
#ifdef _WIN32
    return '"' + path + '"';
#else
    std::string word = "'";
    for (char c : path) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
#endif
}

}  // namespace

std::string VerifyCommand(const std::string& path) {
#ifdef _WIN32
    const std::string utility = "db_verify";
#else
    // Built from the header's version numbers: 5 and 3 give db5.3_verify.
    const std::string utility = "db" + std::to_string(DB_VERSION_MAJOR) + "." +
                                std::to_string(DB_VERSION_MINOR) + "_verify";
#endif
    return utility + " " + ShellWord(path);
}

std::string VerifiedSoundLine() {
    return "The library's verifier finds no damage in the file.";
}

std::string VerifierFoundHeading() {
    return "The library's verifier finds the file damaged:";
}

std::string VerifierFoundBeforeHeading() {
    return "Before it stopped, the library's verifier found:";
}

std::string VerifierStoppedLine(const std::string& cause, const std::string& path) {
    return "The library's verifier stopped with " + cause +
           "; to verify the file yourself, run: " + VerifyCommand(path);
}

std::string VerifierTimeLimitLine(std::chrono::seconds limit, const std::string& path) {
    return "The library's verifier did not finish within " + std::to_string(limit.count()) +
           " s; to verify the file yourself, run: " + VerifyCommand(path);
}

// The bound is printed as given, so it must already be in MiB, not bytes.
std::string VerifierNotRunLine(std::uintmax_t boundMiB, const std::string& path) {
    return "The library's verifier was not run on a file of more than " + std::to_string(boundMiB) +
           " MiB; to verify the file, run: " + VerifyCommand(path);
}

std::string VerificationStoppedLine(const std::string& path) {
    return "The verification was stopped; to verify the file, run: " + VerifyCommand(path);
}

std::string UnconfinedLine(const std::vector<std::string>& layers) {
    std::string line;
    for (const std::string& layer : layers) {
        // An empty line marks the first layer, which takes no comma before it: "a" and "b" give
        // "a, b".
        line += (line.empty() ? "" : ", ") + layer;
    }
    return line.empty() ? line : "The report program ran without: " + line + ".";
}
