#pragma once

#include <string>
#include <vector>

#include "TokenWin32.h"
#include "WindowsApi.h"

// What the worker is started with.
struct WorkerStart {
    std::wstring program;      // its path
    std::wstring commandLine;  // its name first
    std::wstring folder;       // its current folder
    std::wstring environment;  // its whole environment, a block (WorkerEnvironment)
    // Its standard streams, and the report's files (ReportFiles): the only handles it inherits.
    HANDLE input = nullptr, output = nullptr, error = nullptr;
    std::vector<HANDLE> files;
};

// The worker's whole environment as the policy says (PolicyWin32.h), its temporary folder
// named by temp: a block of NAME=value strings, each ended by a nul, then a nul.
std::wstring WorkerEnvironment(const std::wstring& temp);

// A process started suspended, for its starter to put in a job and resume.
struct StartedProcess {
    Handle process;
    Handle thread;
    // Ends it and waits for its end.
    void Discard(UINT exitCode);
};

// Starts the worker with the policy's mitigations and creation flags, on the token when there
// is one, its first thread impersonating the start token when there is one (WorkerTokens).
class Launcher {
  public:
    Launcher(WorkerStart start, Handle token)
        : start_(std::move(start)), token_(std::move(token)) {}
    Launcher(WorkerStart start, WorkerTokens tokens)
        : start_(std::move(start)),
          token_(std::move(tokens.primary)),
          startToken_(std::move(tokens.start)),
          plainToken_(std::move(tokens.plain)) {}

    // What this system refuses is left out and added to unconfined: the mitigation policies,
    // the start token with the token's restricting SIDs, then the token (the worker then runs
    // on the window's own). Raises Error with the system's
    // words when it cannot be started at all.
    StartedProcess Start(std::vector<std::string>& unconfined);

    // Again as the last start, out of the job the window runs in.
    StartedProcess StartOutsideJob();

  private:
    DWORD Create(StartedProcess& started);

    WorkerStart start_;
    Handle token_;
    Handle startToken_;
    Handle plainToken_;
    bool policies_ = true;
    bool breakaway_ = false;
};
