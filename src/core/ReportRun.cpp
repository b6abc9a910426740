/*
 * Runs one report in a worker process and turns whatever the worker does into a single result. The
 * constructor starts the worker and sends it the path; repeated steps then feed its output to the
 * record reader and pass each whole record to the pane or the diagnostics. A last record, a
 * damaged stream, an early end of output, the time limit or a stop ends the report. From then on
 * ended_ is set, and error_ is null only for a whole report.
 */
#include "ReportRun.h"

#include <algorithm>

#include "Error.h"
#include "WorkerMessages.h"

namespace {

// How long a worker that closed its output may take to exit before it is ended.
constexpr int kExitWaitMs = 2000;

}  // namespace

ReportRun::ReportRun(const std::string& path, TextLines& pane) : path_(path), pane_(pane) {
    pane_.Clear();
    CheckReportable(path_);
    std::error_code ignored;
    // Size and time are noted before the worker starts, so that a crash can later be told from a
    // change of the file. A size that cannot be read comes back as -1 and counts as 0 for the
    // limit.
    startSize_ = std::filesystem::file_size(path_, ignored);
    startTime_ = std::filesystem::last_write_time(path_, ignored);
    limit_ = ReportTimeLimit(startSize_ == static_cast<std::uintmax_t>(-1) ? 0 : startSize_);
    const std::string program = WorkerProgramPath();
    worker_ = std::make_unique<WorkerProcess>(program);
    deadline_ = std::chrono::steady_clock::now() + limit_;
    worker_->SendAndClose(EncodeRecord({RecordKind::Path, 0, path_}));
}

bool ReportRun::Step(int waitMs) {
    if (ended_) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        worker_->Kill();
        worker_->Wait(-1);
        EndWith(Error(TimeLimitMessage(path_, limit_), diagnostics_.Text()));
        return false;
    }
    // The wait never passes the deadline: 50 ms asked with 20 ms left waits 20, and a negative
    // waitMs waits all that is left.
    const int wait = waitMs < 0 ? static_cast<int>(left.count())
                                : static_cast<int>(std::min<long long>(waitMs, left.count()));
    if (worker_->OutputEnded()) {
        EndAfterOutput();
        return !ended_;
    }
    try {
        reader_.Feed(worker_->Read(wait));
        // One read may bring several records. The loop stops at the one that ends the report, and
        // whatever follows it is ignored.
        while (!ended_) {
            const std::optional<Record> record = reader_.Next();
            if (!record) {
                break;
            }
            Take(*record);
        }
    } catch (const Error& e) {
        worker_->Kill();
        worker_->Wait(-1);
        EndWith(Error(WorkerDamagedAnswerMessage(path_, e.what()), diagnostics_.Text()));
    }
    // Tested after the records are taken, since the last record and the end of the output can come
    // in one read.
    if (!ended_ && worker_->OutputEnded()) {
        EndAfterOutput();
    }
    return !ended_;
}

void ReportRun::Take(const Record& record) {
    switch (record.kind) {
        case RecordKind::Line:
            pane_.Add(record.text);
            return;
        case RecordKind::Diagnostic:
            diagnostics_.Add(record.text);
            return;
        case RecordKind::Finished:
            ended_ = true;
            break;
        case RecordKind::Failed:
            EndWith(Error(record.text, diagnostics_.Text(), record.code));
            break;
        case RecordKind::Path:
            // Step catches this and ends the report as a damaged answer, with this text as the
            // reason.
            throw Error("a record the window sends");
    }
    // The answer is whole; what the worker still does is of no use.
    worker_->Kill();
    worker_->Wait(-1);
}

// The output ended before the last record: how the worker ended says why.
void ReportRun::EndAfterOutput() {
    // Stays empty if the worker had to be killed, so the message below then gives exit code 0 and
    // not the code the kill left.
    const std::optional<WorkerProcess::Exit> exit = worker_->Wait(kExitWaitMs);
    if (!exit) {
        worker_->Kill();
        worker_->Wait(-1);
    }
    std::string details = diagnostics_.Text();
    if (!worker_->ErrorOutput().empty()) {
        // The library's lines come first, then the worker's standard error, without its trailing
        // line breaks.
        details += (details.empty() ? "" : "\n") + worker_->ErrorOutput();
        while (!details.empty() && (details.back() == '\n' || details.back() == '\r')) {
            details.pop_back();
        }
    }
    if (exit && exit->crashed) {
        std::error_code ignored;
        // A file removed meanwhile also counts as changed: its size reads as -1, unlike the size
        // noted at the start.
        const bool changed = std::filesystem::file_size(path_, ignored) != startSize_ ||
                             std::filesystem::last_write_time(path_, ignored) != startTime_;
        EndWith(Error(changed ? FileChangedMessage(path_)
                              : LibraryStoppedMessage(path_, CrashCause(exit->code)),
                      details));
    } else if (reader_.MidRecord()) {
        EndWith(Error(WorkerDamagedAnswerMessage(path_, "its last record is cut short"), details));
    } else {
        EndWith(Error(WorkerEndedEarlyMessage(path_, exit ? exit->code : 0), details));
    }
}

void ReportRun::EndWith(Error error) {
    ended_ = true;
    error_ = std::make_unique<Error>(std::move(error));
}

void ReportRun::Stop() {
    // A report that has already ended keeps its result.
    if (ended_) {
        return;
    }
    worker_->Kill();
    worker_->Wait(-1);
    EndWith(Error(ReportStoppedMessage(path_), diagnostics_.Text()));
}

// Ask only after Step has returned false or Stop was called: a report still running has no error_
// either and would pass for a whole one.
void ReportRun::Result() const {
    if (error_) {
        throw *error_;
    }
}

void ReportInWorker(const std::string& path, TextLines& pane) {
    ReportRun run(path, pane);
    while (run.Step(-1)) {
    }
    run.Result();
}
