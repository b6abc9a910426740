#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report's worker program, started for one report with its standard streams on pipes of
// ours. One implementation file per system (WorkerProcessLinux.cpp, WorkerProcessWin32.cpp).
class WorkerProcess {
  public:
    // How the worker ended. crashed: code is the signal (Linux) or the exception code (Windows)
    // that ended it; otherwise its exit code.
    struct Exit {
        bool crashed = false;
        std::uint32_t code = 0;
    };

    // Starts the program confined for a report on file (its absolute path) with the time limit
    // on a file of fileSize bytes (its processor time and, on Windows, its memory are bounded
    // by them). On Windows the window opens the file and hands it to the worker, which opens
    // nothing itself. Raises Error when the program cannot be started.
    WorkerProcess(const std::string& program, const std::string& file,
                  std::chrono::milliseconds timeLimit, std::uintmax_t fileSize);
    // Ends the worker and whatever it started, if still running: none outlives its report. One
    // the system is still taking down is waited for off the caller's thread (see Reaper.h),
    // its temporary folder removed after it.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Writes the bytes to its standard input and closes that; a worker that has already gone
    // is found out by what it does not send.
    void SendAndClose(std::string_view bytes);

    // What it wrote to its standard output since the last call, at most about maxBytes,
    // waiting up to waitMs for something to come or for the output's end, and never past that
    // however much comes. Its standard error is kept aside.
    std::string Read(int waitMs, std::size_t maxBytes);
    bool OutputEnded() const { return outputEnded_; }

    // Ends the worker and whatever it started. From then on WaitHandle becomes ready at its
    // exit and nothing more is read from it.
    void Kill();
    // How it ended, waiting up to waitMs for that; none while it still runs.
    std::optional<Exit> Wait(int waitMs);

    // What it wrote to its standard error, up to a bound.
    const std::string& ErrorOutput() const { return errorOutput_; }

    // For a window's event loop: becomes ready when Read has something to give (a descriptor
    // on Linux, an event handle on Windows); once the output has ended, when the worker exits.
    std::intptr_t WaitHandle() const;

    // The layers of its confinement that the window could not apply where it starts the
    // worker, in words; the worker names those it applies itself.
    const std::vector<std::string>& Unconfined() const { return unconfined_; }

  private:
    struct System;
    System* system_;
    bool outputEnded_ = false;
    std::string errorOutput_;
    std::optional<Exit> exit_;
    std::vector<std::string> unconfined_;
};

// The worker's program: beside the running program, or where the package installs it relative
// to that; never found through the search path or the current directory. When the running
// program's own path is unknown, a name that no start accepts.
std::string WorkerProgramPath();

// The cause of a crash in words ("segmentation fault", "access violation", ...).
std::string CrashCause(std::uint32_t code);
