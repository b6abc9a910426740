#pragma once

#include <string>
#include <vector>

// Runs one report in a child process, so that a test can change the user, bound the time and
// survive a crash inside the library.
struct ChildOptions {
    bool unprivileged = false;  // as the user "nobody" when the tests run as root
    int timeoutSeconds = 30;
    std::string thenPath = {};  // reported next in the same process, when given
    bool inWorker = false;      // through the confined worker (ReportInWorker), not in the child
};

struct ChildReport {
    enum Outcome { Reported, Refused, Crashed, TimedOut } outcome = Crashed;
    std::vector<std::string> lines;  // the pane afterwards
    std::string message;             // the error's message when refused
    std::string details;             // the error's details when refused
    int signal = 0;                  // when crashed
    std::string crashFrames;         // the innermost frames of a crash, one a line
    bool thenReported = false;       // thenPath gave a full report
    // Whether the file was mapped into the child when its "Opened: " line came; false when
    // none came.
    bool mappedWhileOpen = false;

    bool Opened() const { return !lines.empty() && lines[0].rfind("Opened: ", 0) == 0; }
};

ChildReport ReportInChild(const std::string& path, const ChildOptions& options = {});

// Whether the file is mapped into this process, by its name in /proc/self/maps.
bool FileMapped(const std::string& path);
