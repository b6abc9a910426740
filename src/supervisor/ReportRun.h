#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "Error.h"
#include "FileIdentity.h"
#include "ReportRecord.h"
#include "Secret.h"
#include "TextLines.h"
#include "WorkerProcess.h"

class RequestWorker;

// One report as a window runs it: the library reads the file in a worker process started for
// the report, so that a file on which the library crashes or loops ends the worker, never the
// window. The window keeps its events going while the report runs and steps it on the
// worker's output; the pane gets the lines as the worker sends them.
//
// When the report fails, further workers find out why before the report ends: what kind of
// database the file is when it would not open, and what the library's verifier makes of a
// database of any kind that failed; both go to the error's details, after a line naming the
// file.
class ReportRun {
  public:
    // Clears the pane, checks what can be checked before the library sees the file, and starts
    // the worker on it. Raises Error when the report cannot start. A password, which must
    // outlive the run, goes to each of its workers in their requests.
    ReportRun(const std::string& path, TextLines& pane, const Secret* password = nullptr);
    ~ReportRun();
    ReportRun(const ReportRun&) = delete;
    ReportRun& operator=(const ReportRun&) = delete;

    // Takes in what the worker has sent, waiting up to waitMs for it (-1: until the report ends
    // or its time is up). False once the report has ended: whole, failed, stopped or ended at
    // its time limit.
    bool Step(int waitMs);

    // The user's stop: the worker is ended, and the result says so.
    void Stop();

    // Once ended: returns for a whole report, raises Error with what went wrong otherwise.
    void Result() const;

    // Ready when Step has something to take in; see WorkerProcess::WaitHandle. It changes when
    // the report goes on to find out why it failed.
    std::intptr_t WaitHandle() const;
    std::chrono::seconds TimeLimit() const { return limit_; }

    // How many workers the report has started so far.
    int WorkersStarted() const { return workersStarted_; }

    // How far the report has come, as the window shows it (Progress.h): empty until it has run
    // for kProgressAfter and the worker has said how much it has read, and once it has read
    // the file.
    std::string ProgressText() const;
    // The same as the share of the file read, in whole percent; -1 while the text is empty.
    int ProgressShare() const;

    // Once ended: it failed on a file whose metadata page says it is encrypted, and the password
    // it was given (if any) does not read it; the window may ask for the password.
    bool NeedsPassword() const;
    // Once ended: it failed with a password that does not read the file.
    bool WrongPassword() const;

  private:
    enum class Phase { Report, Identify, Verify, Ended };

    static RecordKind Request(Phase phase);
    void Start(Phase phase, std::chrono::milliseconds limit);
    void CheckBounds(const Record& record);
    bool Take(const Record& record);
    void TakeUnconfined(const std::string& layer);
    void ReportEnded();
    void IdentifyEnded();
    void VerifyEnded();
    void StartVerifyOrFinish();
    void FinishReport();  // a failure gets its message and details whole
    bool PasswordGiven() const;

    std::string path_;
    TextLines& pane_;
    const Secret* password_;  // none, or the window's
    Diagnostics diagnostics_, verifierLines_;
    std::unique_ptr<RequestWorker> worker_;  // the current phase's
    Phase phase_ = Phase::Report;
    int workersStarted_ = 0;
    std::uintmax_t startSize_ = 0;
    std::filesystem::file_time_type startTime_;
    std::optional<FileFacts::Identity> startIdentity_;
    // What the window keeps of the report; a line of it means the file opened.
    std::size_t reportLines_ = 0, reportBytes_ = 0;
    std::size_t diagnosticBytes_ = 0;  // the library's lines in the report
    std::chrono::seconds limit_;
    std::chrono::steady_clock::time_point failedAt_;
    std::unique_ptr<Error> failure_;  // the report's own error
    std::string workerOutput_;        // what a failed worker wrote on its standard error
    std::string kindLine_, verdict_;
    std::uint32_t magic_ = 0;
    bool encrypted_ = false;  // its metadata page says so: read only with its password
    // The library refused the file's content, in which the kind's worker found no access
    // method's magic number and no encryption.
    bool notDatabase_ = false;
    bool identifiedOpen_ = false;              // the library opened it to tell its kind
    std::unique_ptr<Record> verifierFailure_;  // none in the verifier's answer: sound
    std::vector<std::string> unconfined_;      // layers the workers could not apply
    std::chrono::steady_clock::time_point startedAt_;
    std::uint32_t doneKiB_ = 0, totalKiB_ = 0;  // the worker's last word on its reads
    std::size_t progressRecords_ = 0;
};

// Runs a report to its end, as a window does but without its events.
void ReportInWorker(const std::string& path, TextLines& pane, const Secret* password = nullptr);
