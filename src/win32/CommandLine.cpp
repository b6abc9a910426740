/*
 * Turns the command line into an action, with the files to open or the reason for a refusal, and
 * builds the help and version texts. Both ParseCommandLine forms share Parse, which works on 8-bit
 * strings. The UTF-16 form first parses a display copy of the arguments, then goes back to the
 * originals for the exact name of each file, led there by the positions Parse recorded.
 */
#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstddef>

#include "AnsiPath.h"
#include "Error.h"
#include "WindowMessages.h"

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "0"
#endif

namespace {

// places: where each file is among the arguments. shownOnly: the arguments that are shown as
// near as the code page can, which are no option of ours ("-\u03c9" is shown as "-?").
CommandLine Parse(const std::vector<std::string>& arguments, const std::vector<bool>& shownOnly,
                  std::vector<std::size_t>& places) {
    CommandLine line;
    bool options = true;
    for (std::size_t place = 0; place < arguments.size(); ++place) {
        const std::string& argument = arguments[place];
        // A word is compared with the known options only before "--" and only if its shown form is
        // its true one.
        const bool word = options && !shownOnly[place];
        if (word && argument == "--") {
            options = false;
        } else if (word && (argument == "--help" || argument == "-h" || argument == "-?" ||
                            argument == "/?")) {
            // The first help or version option ends the parse and drops the files before it: "a.db
            // --help" gives Help with no files.
            return {.action = CommandLine::Action::Help, .files = {}, .message = {}};
        } else if (word && argument == "--version") {
            // Same early end as for help, so an unknown option further on is not looked at.
            return {.action = CommandLine::Action::Version, .files = {}, .message = {}};
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            // This tests options, not word: a shown-only "-?" is not taken for help but is still
            // refused as an unknown option. A lone "-" has size 1 and counts as a file.
            return {.action = CommandLine::Action::Refuse,
                    .files = {},
                    .message = UnknownOptionMessage(argument)};
        } else {
            line.files.push_back(argument);
            // Grows in step with line.files, so places[i] is the argument behind files[i]: for "--
            // -x.db" files holds "-x.db" and places holds 1.
            places.push_back(place);
        }
    }
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::size_t> places;
    return Parse(arguments, std::vector<bool>(arguments.size(), false), places);
}

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> shown;  // the options and their messages
    std::vector<bool> shownOnly;     // the options are ASCII
    for (const std::wstring& argument : arguments) {
        shown.push_back(AnsiText(argument));
        shownOnly.push_back(
            std::any_of(argument.begin(), argument.end(), [](wchar_t c) { return c > 0x7F; }));
    }
    std::vector<std::size_t> places;
    CommandLine line = Parse(shown, shownOnly, places);
    // Needed before the loop below: for "a.db --help" places has an entry while files is empty,
    // and files[i] would be out of range.
    if (line.action != CommandLine::Action::Run) {
        return line;
    }
    try {
        for (std::size_t i = 0; i < places.size(); ++i) {
            line.files[i] = AnsiPath(arguments[places[i]]);
        }
    } catch (const Error& e) {
        return {.action = CommandLine::Action::Refuse, .files = {}, .message = e.what()};
    }
    return line;
}

std::vector<std::wstring> SystemArguments() {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return {};
    }
    // Skips the program's own name; a count of 0 gives an empty range. The strings are copied
    // here, before LocalFree releases the one block that holds them all.
    std::vector<std::wstring> arguments(words + (count > 0 ? 1 : 0), words + count);
    LocalFree(words);
    return arguments;
}

std::string UsageText(const std::string& executableName) {
    return "Usage: " + executableName +
           " [options] [file]\r\n"
           "Shows the statistics of a Berkeley DB database file of any kind: B-tree, recno, "
           "hash, queue or heap.\r\n"
           "\r\n"
           "Options:\r\n"
           "  -?, -h, --help\tDisplays help on command-line options.\r\n"
           "  --version\tDisplays version information.\r\n"
           "  --\t\t" +
           EndOfOptionsHelp() +
           "\r\n"
           "\r\n"
           "Arguments:\r\n"
           "  file\t\tThe database file to report on, as if chosen with \"Open BerkeleyDB\".";
}

std::string VersionText(const std::string& title) {
    return title + " " + QUILLMERE_VERSION;
}
