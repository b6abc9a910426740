#pragma once

#include <windows.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "Error.h"

// The application object: runs the message loop and shows every error that escapes an event
// handler in the error box, after which the loop goes on.
class TApplication {
  public:
    explicit TApplication(HINSTANCE instance);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    static TApplication& Current() { return *current_; }

    // Runs an event handler; no exception may unwind through the system's frames.
    template <class Handler>
    static void Guard(Handler&& handler) noexcept {
        CatchAll(handler, [](const std::exception& e) { Current().ShowException(e); });
    }

    void ShowException(const std::exception& e) noexcept;
    // A message that is no error (the answers to --help and --version).
    void ShowInformation(const std::string& text) noexcept;

    // The message loop until the main window has gone; returns the exit code.
    int Run();
    // One message of the loop: the main window's controls get the dialog keyboard (Tab and
    // Shift+Tab between them, Enter on a focused button).
    void Dispatch(MSG& message);

    HINSTANCE Instance() const { return instance_; }
    const std::string& Title() const { return title_; }
    // The window that owns the boxes; null before it exists.
    void SetMainWindow(HWND window) { mainWindow_ = window; }

  private:
    static TApplication* current_;
    HINSTANCE instance_;
    HWND mainWindow_ = nullptr;
    std::string title_;
};
