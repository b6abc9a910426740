#pragma once

#include <string>
#include <vector>

// What the program was asked for on its command line: Quillmere.exe [options] [file].
struct CommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    std::vector<std::string> files;  // Run: the files given, as given (the window takes one)
    std::string message;             // Refuse: why
};

// arguments: the command line without the program's own name. "--" ends the options, so that
// a file whose name begins with "-" can be given.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText(const std::string& executableName);
std::string VersionText(const std::string& title);
