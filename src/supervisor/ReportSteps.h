#pragma once

#include <cstdint>
#include <optional>

// How a report's worker ended: with the answer's last record, or without it and why.
enum class WorkerEnd {
    Running,
    Answered,
    Crashed,
    EndedEarly,
    CutShort,
    Damaged,
    TimedOut,
    Stopped,
    HeldOn
};

// What a report does once its own worker has ended: end the report, or first have a worker find
// out what kind of database the file is, or what the library's verifier makes of it.
enum class NextStep { Identify, Verify, EndReport };

// What the report knows of its worker's end.
struct ReportEnding {
    WorkerEnd worker = WorkerEnd::Answered;
    std::optional<int> refused;  // an answer that is a failure: its library code, 0 if none
    bool opened = false;         // a line of the report came: the file opened
    bool regularFile = true;     // the path names a regular file now
    bool changed = false;        // after a crash: another file is in its place, or it was written
};

NextStep AfterReport(const ReportEnding& ending);

// What the worker that looked for the file's kind found, once a report that did not open has
// ended.
struct IdentifyEnding {
    bool stopped = false;     // the user stopped the report
    std::uint32_t magic = 0;  // at byte 12 of the file, as this machine reads it; 0 if none
    bool encrypted = false;   // its metadata page names an encryption algorithm
    bool readable = false;    // the password it was given opens it
};

// Verify where the magic number is one of the library's access methods, in either byte order:
// a file of one that would not open may be damaged. EndReport otherwise, and for an encrypted
// file that its password, if given, does not open.
NextStep AfterIdentify(const IdentifyEnding& ending);

// A magic number one of the library's access methods writes, in either byte order.
bool AccessMethodMagic(std::uint32_t magic);
