#include "CommandLine.h"

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "0"
#endif

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h" || argument == "-?" ||
                               argument == "/?")) {
            return {.action = CommandLine::Action::Help, .files = {}, .message = {}};
        } else if (options && argument == "--version") {
            return {.action = CommandLine::Action::Version, .files = {}, .message = {}};
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            return {.action = CommandLine::Action::Refuse,
                    .files = {},
                    .message = "Unknown option '" + argument +
                               "'\r\nUse --help for the options, -- before a file name that "
                               "begins with \"-\""};
        } else {
            line.files.push_back(argument);
        }
    }
    return line;
}

std::string UsageText(const std::string& executableName) {
    return "Usage: " + executableName +
           " [options] [file]\r\n"
           "Shows the B-tree statistics of a Berkeley DB database file.\r\n"
           "\r\n"
           "Options:\r\n"
           "  -?, -h, --help\tDisplays help on command-line options.\r\n"
           "  --version\tDisplays version information.\r\n"
           "  --\t\tEnds the options; a file name that follows may begin with \"-\".\r\n"
           "\r\n"
           "Arguments:\r\n"
           "  file\t\tThe database file to report on, as if chosen with \"Open BerkeleyDB\".";
}

std::string VersionText(const std::string& title) {
    return title + " " + QUILLMERE_VERSION;
}
