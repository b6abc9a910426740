#pragma once

#include <filesystem>
#include <string>

// The worker's own temporary folder, one per report in the user's temporary folder, labelled
// as the policy says (PolicyWin32.h) so that the worker, at low integrity, may write there and
// nowhere else. Removed with whatever the worker left in it by the remover it was made with
// (the window's removes many files off its thread).
class TemporaryFolder {
  public:
    using Remover = void (*)(const std::filesystem::path&);
    explicit TemporaryFolder(Remover remove) : remove_(remove) {}
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Makes the folder; false when it could be made but not labelled. Raises Error with the
    // system's words when none could be made.
    bool Make();

    // Empty until made. In the ANSI code page's reach: a user's temporary folder whose name is
    // outside it is named by its short name, as the library takes it.
    const std::wstring& Path() const { return path_; }

  private:
    Remover remove_;
    std::wstring path_;
};
