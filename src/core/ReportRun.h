#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "BtreeReport.h"
#include "Diagnostics.h"
#include "Error.h"
#include "ReportRecord.h"
#include "WorkerProcess.h"

// One report as a window runs it: the library reads the file in a worker process started for
// the report, so that a file on which the library crashes or loops ends the worker, never the
// window. The window keeps its events going while the report runs and steps it on the
// worker's output; the pane gets the lines as the worker sends them.
class ReportRun {
  public:
    // Clears the pane, checks what can be checked before the library sees the file, and starts
    // the worker on it. Raises Error when the report cannot start.
    ReportRun(const std::string& path, TextLines& pane);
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

    // Ready when Step has something to take in; see WorkerProcess::WaitHandle.
    std::intptr_t WaitHandle() const { return worker_->WaitHandle(); }
    std::chrono::seconds TimeLimit() const { return limit_; }

  private:
    void Take(const Record& record);
    void EndWith(Error error);
    void EndAfterOutput();

    std::string path_;
    TextLines& pane_;
    Diagnostics diagnostics_;
    std::unique_ptr<WorkerProcess> worker_;
    RecordReader reader_;
    std::uintmax_t startSize_ = 0;
    std::filesystem::file_time_type startTime_;
    std::chrono::seconds limit_;
    std::chrono::steady_clock::time_point deadline_;
    bool ended_ = false;
    std::unique_ptr<Error> error_;
};

// Runs a report to its end, as a window does but without its events.
void ReportInWorker(const std::string& path, TextLines& pane);
