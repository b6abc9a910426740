#pragma once

#include <string>

#include "ReportRecord.h"
#include "Secret.h"

// What the window asks: the request's kind, the file, and its password (empty for none).
struct Request {
    RecordKind kind = RecordKind::Report;
    std::string path;
    Secret password;
};

// The worker's three answers, each written as records to standard output. The password, when
// there is one, is given to the library before each open.

// The report: the pane's lines, the library's diagnostics and its progress as it reads, then
// Finished or Failed.
void ServeReport(const std::string& path, const Secret& password = {});

// Whether a report says how far it has come: on, unless a benchmark measures what that costs.
void SayProgress(bool say);

// What kind of database the file is (a Kind record), as the library opens it read-only without
// being told its kind, with the magic number read from the file itself.
void ServeIdentify(const std::string& path, const Secret& password = {});

// The library's verifier on the file, read-only: its diagnostics, then Finished (sound) or
// Failed.
void ServeVerify(const std::string& path, const Secret& password = {});

// Loads the library once, before the worker is confined; a failure is kept for the answer.
void LoadWorkerLibrary();

// The worker's start: made to die with the window, the library loaded (a failure is kept for
// the answer), the request read; false when the input holds no request.
bool StartWorker(int argc, char** argv, Request& request);

// Confines the worker before it opens the file, and names in its answer each layer this system
// could not apply. False, the answer given, when a layer the worker reads no file without is
// missing.
bool ConfineAndNameMissingLayers(const Request& request);

// Answers the request, and then overwrites its password.
void Serve(Request& request);

// The request the window sent, or false when it is not one; what was read of it is wiped.
bool ReadRequest(Request& request);
