#pragma once

#include <windows.h>

#include <string>

// The system's open-file dialog in its 8-bit form, as the report's command uses it: Execute
// shows it modally and says whether a file was confirmed, FileName is that file. A typed name
// of a file that does not exist comes back as typed. Each showing starts at the last confirmed
// path, or at the one a file handed from outside set.
class TOpenDialog {
  public:
    explicit TOpenDialog(HWND owner = nullptr) : owner_(owner) {}

    void SetOwner(HWND owner) { owner_ = owner; }
    bool Execute();
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

  private:
    bool Show(const std::string& start);

    HWND owner_;
    std::string fileName_;
};
