#pragma once

#include <optional>
#include <string>

#include "Error.h"
#include "ReportRecord.h"
#include "Secret.h"

// The worker's run, in this order: the request read, the library loaded, the worker confined,
// the request answered. The answers (report, identify, verify) are written as records to
// standard output; the password, when there is one, is given to the library before each open.

// What the window asks: the request's kind, the file, and its password (empty for none).
struct Request {
    RecordKind kind = RecordKind::Report;
    std::string path;
    Secret password;
};

// The request the window sent, or false when it is not one; what was read of it is wiped.
bool ReadRequest(Request& request);

// The worker's start: made to die with the window, the request read; false when the input holds
// no request.
bool StartWorker(int argc, char** argv, Request& request);

// Loads the library, before the worker is confined, which could then not even look for it: the
// load's own error, none when it loaded, kept for the answer.
std::optional<Error> LoadWorkerLibrary();

// Confines the worker before it opens the file, and names in its answer each layer this system
// could not apply. False, the answer given, when a layer the worker reads no file without is
// missing.
bool ConfineAndNameMissingLayers(const Request& request);

// Whether a report says how far it has come: on, unless a benchmark measures what that costs.
void SayProgress(bool say);

// Answers the request, and then overwrites its password. A library that did not load, or a path
// CheckReportable refuses (checked once, before anything opens the file), is the answer: Failed
// with the reason, or for an identify an unknown kind. Otherwise:
//   report    the pane's lines, the library's diagnostics and its progress as it reads, then
//             Finished or Failed;
//   identify  what kind of database the file is (a Kind record), as the library opens it
//             read-only without being told its kind, with the magic number read from the file
//             itself;
//   verify    the library's verifier on the file, read-only: its diagnostics, then Finished
//             (sound) or Failed.
void Serve(Request& request, const std::optional<Error>& loadFailure);
