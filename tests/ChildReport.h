#pragma once

#include <string>
#include <vector>

// Runs one report in a child process, so that a test can change the user, bound the time and
// survive a crash inside the library.
struct ChildOptions {
    bool unprivileged = false;  // as the user "nobody" when the tests run as root
    int timeoutSeconds = 30;
    std::string thenPath = {};  // reported next in the same process, when given
};

struct ChildReport {
    enum Outcome { Reported, Refused, Crashed, TimedOut } outcome = Crashed;
    std::vector<std::string> lines;  // the pane afterwards
    std::string message;             // the error's message when refused
    std::string details;             // the error's details when refused
    int signal = 0;                  // when crashed
    std::string crashFrames;         // the innermost frames of a crash, one a line
    bool thenReported = false;       // thenPath gave a full report
};

ChildReport ReportInChild(const std::string& path, const ChildOptions& options = {});
