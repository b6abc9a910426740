#pragma once

#include <string>
#include <vector>

#include "WindowsApi.h"

// The report's file and a queue's extent files beside it, opened by the window as the policy
// says (PolicyWin32.h) for a worker that opens nothing itself: inheritable read-only handles, for
// its handle list, and their values for its command line.
class ReportFiles {
  public:
    // Opens path (in the ANSI code page, as the library takes it); a path that cannot be opened
    // as a file is handed as the system's error, which the worker's open then meets.
    explicit ReportFiles(const std::string& path);

    // Every handle the worker inherits for them.
    std::vector<HANDLE> Handles() const;

    // " --file H" (or " --file-error CODE") and " --extents N:H,N:H..." for the command line,
    // and " --extents-past-bound 1" when the folder holds more extent files than are handed.
    std::wstring Arguments() const;

    // The extent files handed, by the digits of their names.
    std::vector<std::string> ExtentNumbers() const;

  private:
    struct Extent {
        std::string number;
        Handle handle;
    };
    Handle file_;
    DWORD error_ = ERROR_SUCCESS;
    std::vector<Extent> extents_;
    bool pastBound_ = false;
};
