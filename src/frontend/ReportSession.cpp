/*
 * Runs reports for a window one at a time, from a chosen, given or dropped path to the report's
 * end or its error. The entry points lead to Report, which calls RunReport again for each password
 * entered; RunReport hands control to the window's Run, whose loop comes back through Wake.
 * report_ points at a local of RunReport, so it is set only during that call, and Wake must not be
 * called outside it. Refusals and failures leave as exceptions.
 */
#include "ReportSession.h"

#include "Error.h"
#include "HandedPath.h"
#include "ReportRun.h"
#include "WindowMessages.h"

ReportSession::ReportSession(TextLines& pane, ReportWindow& window)
    : pane_(pane), window_(window) {}

void ReportSession::OpenChosen(const std::function<std::string()>& choose) {
    if (Running() || asking_) {
        return;  // one report at a time
    }
    if (const std::string path = choose(); !path.empty()) {
        Report(path);
    }
}

void ReportSession::OpenHanded(const std::string& path) {
    if (path.empty() || Running() || asking_) {
        return;  // as an empty name from the dialog; one report at a time
    }
    const std::string full = HandedPath(path);
    window_.Choose(full);
    Report(full);
}

void ReportSession::OpenGiven(const std::vector<std::string>& files) {
    if (files.size() > 1) {
        throw Error(SeveralFilesGivenMessage(files.size()));
    }
    if (!files.empty()) {
        OpenHanded(files.front());
    }
}

void ReportSession::Drop(std::size_t count, bool allFiles,
                         const std::function<std::string()>& path) {
    // Tested before the drop is judged, so an unfit drop during a report is ignored and raises no
    // error.
    if (Running() || asking_) {
        return;  // as a click while a report runs
    }
    if (count == 0 || !allFiles) {
        throw Error(NotAFileDroppedMessage());
    }
    if (count > 1) {
        throw Error(SeveralFilesDroppedMessage(count));
    }
    OpenHanded(path());
}

bool ReportSession::Escape() {
    if (!Running()) {
        return false;
    }
    report_->Stop();  // the report's loop ends at its next step
    return true;
}

void ReportSession::Close() {
    if (Running()) {
        // Tells RunReport, once the window's loop has returned, to leave without asking for the
        // result, which could raise an error.
        closing_ = true;
        report_->Stop();
    }
}

bool ReportSession::Wake() {
    // Read before the step, which may replace the handle; the window is told to watch again only
    // when the two differ.
    const std::intptr_t watched = report_->WaitHandle();
    if (!report_->Step(0)) {
        return false;
    }
    if (std::string progress = report_->ProgressText(); progress != progress_) {
        progress_ = std::move(progress);
        window_.Progress(progress_);
        if (const int share = report_->ProgressShare(); share != progressShare_) {
            progressShare_ = share;
            window_.ProgressShare(share);
        }
    }
    if (report_->WaitHandle() != watched) {
        window_.Watch(report_->WaitHandle());
    }
    return true;
}

void ReportSession::Report(const std::string& path) {
    Secret password;
    for (;;) {
        std::optional<Locked> locked = RunReport(path, password.Empty() ? nullptr : &password);
        password.Wipe();  // its report has ended
        if (!locked) {
            return;
        }
        std::string note = locked->wrongPassword ? WrongPasswordNote() : "";
        // Lives for one pass of the outer loop, so the flag is down again both when Cancel throws
        // and before the next run starts.
        const struct Asking {
            bool& asking;
            explicit Asking(bool& a) : asking(a) { asking = true; }
            ~Asking() { asking = false; }
        } asking(asking_);
        for (;;) {
            std::optional<Secret> answer = window_.AskPassword(path, note);
            if (!answer) {
                throw locked->error;  // the report's own box
            }
            // The library refuses an empty password (set_encrypt: EINVAL).
            if (!answer->Empty()) {
                password = std::move(*answer);
                break;
            }
            note = EmptyPasswordNote();
        }
    }
}

std::optional<ReportSession::Locked> ReportSession::RunReport(const std::string& path,
                                                              const Secret* password) {
    // The locals end in reverse order, on an exception too: done clears report_ and the shown
    // progress, then run is destroyed, and last the window stops being busy.
    const struct Busy {
        ReportWindow& window;
        explicit Busy(ReportWindow& w) : window(w) { window.Busy(true); }
        ~Busy() { window.Busy(false); }
    } busy(window_);
    ReportRun run(path, pane_, password);
    report_ = &run;
    closing_ = false;
    const struct Done {
        ReportSession* session;
        ~Done() {
            session->report_ = nullptr;
            if (!session->progress_.empty()) {
                session->progress_.clear();
                session->window_.Progress({});
            }
            if (session->progressShare_ != -1) {
                session->progressShare_ = -1;
                session->window_.ProgressShare(-1);
            }
        }
    } done{this};
    window_.Watch(run.WaitHandle());
    // A report that ends at its first step never enters the window's loop.
    if (run.Step(0)) {
        window_.Run(*this);
    }
    if (closing_) {
        return std::nullopt;  // the window is going: the worker is ended, and no box comes
    }
    if (run.NeedsPassword()) {
        // The lock's error is caught and handed back, so that Report can ask for a password first
        // and raise it only on Cancel.
        try {
            run.Result();
        } catch (const Error& e) {
            return Locked{e, run.WrongPassword()};
        }
    }
    run.Result();
    return std::nullopt;
}
