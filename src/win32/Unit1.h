#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "OpenDialog.h"
#include "ReportSession.h"

// The main window: the statistics pane and its two buttons. One object per window; the
// system's window procedure forwards to HandleMessage.
// TForm1, Unit1, Memo, btn1Click, btn2Click, FormCreate, dlgOpen1: design names kept on purpose.
class TForm1 {
  public:
    explicit TForm1(HINSTANCE instance);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return handle_; }
    void Show(int showCommand);

    void FormCreate();
    void btn1Click();
    void btn2Click();
    // One file dropped on the window or the pane is reported as if chosen in the dialog.
    void FormDropFiles(HDROP drop);
    // Files handed on the command line: reported once the message loop runs, after the
    // window has been shown.
    void OpenGivenFiles(std::vector<std::string> files);
    // Reports path as if the user had chosen it in the dialog.
    void OpenFile(const std::string& path);

    HWND Memo = nullptr;
    HWND btn1 = nullptr;
    HWND btn2 = nullptr;
    TOpenDialog dlgOpen1;

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void MoveFocus(bool previous);

    class ReportLoop;  // a running report over the window's messages

    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    HWND handle_ = nullptr;
    int dpi_ = 96;
    Font windowFont_;
    Font paneFont_;
    HWND focus_ = nullptr;  // the control that gets the focus back when the window does
    std::vector<std::string> givenFiles_;
    std::unique_ptr<ReportLoop> loop_;
    ReportSession session_;
};
