#pragma once

#include <optional>

// How a report's worker ended: with the answer's last record, or without it and why.
enum class WorkerEnd {
    Running, Answered, Crashed, EndedEarly, CutShort, Damaged, TimedOut, Stopped, HeldOn
};

// What a report does once its own worker has ended: end, or first have a worker find out what
// kind of database the file is, or what the library's verifier makes of it.
enum class NextStep { Identify, Verify, End };

// What the report knows of its worker's end.
struct ReportEnding {
    WorkerEnd worker = WorkerEnd::Answered;
    std::optional<int> refused;  // an answer that is a failure: its library code, 0 if none
    bool opened = false;         // a line of the report came: the file opened as a B-tree
    bool regularFile = true;     // the path names a regular file now
    bool changed = false;        // after a crash: another file is in its place, or it was written
};

NextStep AfterReport(const ReportEnding& ending);
