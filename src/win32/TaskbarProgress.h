#pragma once

#include <windows.h>

struct ITaskbarList3;

// A long report's progress on the window's taskbar button, where the system has a taskbar that
// shows it. Where it has none (no COM class, no button, a desktop without a shell, as under
// Wine), every call does nothing: the first failure leaves the button alone for good.
class TaskbarProgress {
  public:
    explicit TaskbarProgress(const HWND& window) : window_(window) {}
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // The share done in whole percent, 0 to 100; -1: none, the button as it was. True when the
    // taskbar took it.
    bool Show(int percent);

  private:
    bool Start();
    void GiveUp();

    const HWND& window_;
    bool tried_ = false;
    HMODULE com_ = nullptr;  // ole32, loaded at the first progress: most reports show none
    bool comStarted_ = false;
    ITaskbarList3* list_ = nullptr;
    bool showing_ = false;
};
