#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Error.h"
#include "Secret.h"
#include "TextLines.h"

class ReportRun;
class ReportSession;

// What a report session needs of its window, which each window gives over its own event loop.
class ReportWindow {
  public:
    virtual ~ReportWindow() = default;

    // The report runs from here to its end; the window shows that it is busy meanwhile.
    virtual void Busy(bool busy) = 0;
    // A path handed from outside becomes the dialog's choice, so that its next showing starts
    // there.
    virtual void Choose(const std::string& path) = 0;
    // From now on the session is woken when this handle is ready: the worker's output, replaced
    // when a failed report goes on to workers that find out why.
    virtual void Watch(std::intptr_t handle) = 0;
    // Keeps the window's events going while the report runs: calls session.Wake() whenever the
    // watched handle is ready and at least every kClockMs, and returns once Wake() says the
    // report has ended, or when the window or the program is going (after session.Close()).
    virtual void Run(ReportSession& session) = 0;
    // Asks for the password of the encrypted file at path in a modal dialog of the window's own:
    // a masked entry, OK and Cancel, with the note below the entry when it is not empty. The
    // password's bytes as the library takes them, or none when the user cancels.
    virtual std::optional<Secret> AskPassword(const std::string& path, const std::string& note) = 0;

    // How far a long report has come, in words (Progress.h), while it runs; empty: none, or no
    // more. Shown without a change to the window's layout.
    virtual void Progress(const std::string& /*line*/) {}
    // The same as the share of the file read, in whole percent, for a window that shows it
    // elsewhere too (the Windows taskbar button); -1: none, or no more.
    virtual void ProgressShare(int /*percent*/) {}

    // Also the report's time limit and a worker that ended without a word are noticed on it.
    static constexpr int kClockMs = 100;
};

// The rules every window keeps for its reports: one at a time, what it says of files handed to
// it from outside that it cannot take, Escape stopping a report, closing the window during one
// ending its worker at once with no box, and an encrypted file's password asked for (again
// after a wrong one; Cancel gives the report's box) and wiped once its report has ended. The user's
// acts come in through it; errors travel as exceptions to the window's guard.
class ReportSession {
  public:
    ReportSession(TextLines& pane, ReportWindow& window);
    ReportSession(const ReportSession&) = delete;
    ReportSession& operator=(const ReportSession&) = delete;

    bool Running() const { return report_ != nullptr; }
    // The window is going while a report runs.
    bool Closing() const { return closing_; }

    // The user asks for the dialog: choose() shows it and gives the file chosen, empty for none
    // (its paths are full already). While a report runs no dialog comes, nor is the click kept
    // for later.
    void OpenChosen(const std::function<std::string()>& choose);
    // A path handed from outside: made full, it becomes the dialog's choice and is reported.
    // An empty one changes nothing.
    void OpenHanded(const std::string& path);
    // The files named on the command line: one is reported, more are refused.
    void OpenGiven(const std::vector<std::string>& files);
    // A drop of count items, all of them files or not; path() names the one file, read only
    // when the drop is taken.
    void Drop(std::size_t count, bool allFiles, const std::function<std::string()>& path);

    // Stops a running report; false when none runs, for the window to treat the key as usual.
    bool Escape();
    // The window is going: a running report's worker is ended, and no box comes.
    void Close();

    // Steps the report on what the worker sent; false once it has ended.
    bool Wake();

  private:
    // What a run that failed on an encrypted file leaves for the next: its error, shown should
    // the user cancel the dialog, and whether its password was wrong.
    struct Locked {
        Error error;
        bool wrongPassword = false;
    };

    void Report(const std::string& path);
    // One run of the report with the password, if any; raises a failure other than a lock.
    std::optional<Locked> RunReport(const std::string& path, const Secret* password);

    TextLines& pane_;
    ReportWindow& window_;
    ReportRun* report_ = nullptr;  // the report running, if any
    std::string progress_;         // as the window shows it
    int progressShare_ = -1;
    bool closing_ = false;
    bool asking_ = false;  // the password dialog is up: no other report starts meanwhile
};
