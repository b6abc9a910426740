#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The report's worker program, started for one report with its standard streams on pipes of
// ours. One implementation file per system (WorkerProcessPosix.cpp, WorkerProcessWin32.cpp).
class WorkerProcess {
  public:
    // How the worker ended. crashed: code is the signal (POSIX) or the exception code (Windows)
    // that ended it; otherwise its exit code.
    struct Exit {
        bool crashed = false;
        std::uint32_t code = 0;
    };

    // Raises Error when the program cannot be started.
    explicit WorkerProcess(const std::string& program);
    // Ends the worker if it still runs, and waits for it: none outlives its report.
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

    void Kill();
    // How it ended, waiting up to waitMs for that; none while it still runs.
    std::optional<Exit> Wait(int waitMs);

    // What it wrote to its standard error, up to a bound.
    const std::string& ErrorOutput() const { return errorOutput_; }

    // For a window's event loop: becomes ready when Read has something to give (a descriptor
    // on POSIX, an event handle on Windows); once the output has ended, when the worker exits.
    std::intptr_t WaitHandle() const;

  private:
    struct System;
    System* system_;
    bool outputEnded_ = false;
    std::string errorOutput_;
    std::optional<Exit> exit_;
};

// The worker's program: beside the running program, or where the package installs it relative
// to that; never found through the search path or the current directory.
std::string WorkerProgramPath();

// The cause of a crash in words ("segmentation fault", "access violation", ...).
std::string CrashCause(std::uint32_t code);
