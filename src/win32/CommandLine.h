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

// The same over the arguments as the system holds them (UTF-16), each file's name as AnsiPath
// gives it to the library; a file that cannot be named so is refused with the reason.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments);

// The program's own command line without its name, as the system holds it.
std::vector<std::wstring> SystemArguments();

std::string UsageText(const std::string& executableName);
std::string VersionText(const std::string& title);
