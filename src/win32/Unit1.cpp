#include "Unit1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "AnsiPath.h"
#include "Application.h"
#include "Error.h"
#include "PasswordDialog.h"
#include "ReportBounds.h"
#include "TaskbarProgress.h"
#include "TextLines.h"
#include "db_h.h"

namespace {

constexpr char ClassName[] = "TForm1";
constexpr char Caption[] = "Quillmere";
constexpr int DesignedDpi = 96;
constexpr SIZE ClientSize = {353, 418};
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WindowExStyle = 0;
// Posted to run the command line's files once the window is up.
constexpr UINT WM_OPENGIVENFILES = WM_APP + 1;

// Not IDOK or IDCANCEL: the dialog keyboard sends those for Enter and Escape.
enum ControlId { MemoId = 100, btn1Id = 101, btn2Id = 102, MemoNameId = 103 };

struct FontLayout {
    const char* face;
    int height;  // pixels at the designed density
    BYTE charset;
    BYTE pitchAndFamily;
};

// Where "Courier New" is missing, the fixed pitch makes the system pick another fixed-pitch
// font, so that the report's columns stay.
constexpr FontLayout WindowFont = {"Tahoma", 11, DEFAULT_CHARSET, DEFAULT_PITCH | FF_SWISS};
constexpr FontLayout PaneFont = {"Courier New", 11, ANSI_CHARSET, FIXED_PITCH | FF_MODERN};

struct ControlLayout {
    int id;
    const char* className;
    const char* text;
    DWORD style;
    DWORD exStyle;
    int left, top, width, height;  // at the designed density
    const FontLayout* font;
};

// In tab order. The pane is 2 pixels wider than the client area, as designed. Before it, never
// shown, its name for screen readers: the system names an edit control after the static text
// just before it in the z-order.
constexpr ControlLayout Controls[] = {
    {MemoNameId, "STATIC", "Statistics", WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, 0,
     &WindowFont},
    {MemoId, "EDIT", "",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_AUTOHSCROLL |
         ES_AUTOVSCROLL | ES_WANTRETURN,
     WS_EX_CLIENTEDGE, 0, 0, 355, 378, &PaneFont},
    {btn1Id, "BUTTON", "Open BerkeleyDB", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 97,
     384, 121, 25, &WindowFont},
    {btn2Id, "BUTTON", "Exit", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 224, 385, 121,
     25, &WindowFont},
};

// The pane's side of the report: the edit control holds its lines with CR LF. Each insertion
// costs the control a layout and a scroll of its own (under Wine 10 to 15 ms, however few its
// lines), and each line a layout: the lines wait here and go in as one insertion a turn of the
// window's loop, at most kTurnLines of them, with the control's drawing held meanwhile when they
// fill the view. The control is the form's once it has been made.
class MemoLines : public TextLines {
  public:
    explicit MemoLines(const HWND& memo) : memo_(memo) {}
    void Clear() override {
        waiting_.clear();
        from_ = 0;
        progress_ = false;
        frameStale_ = false;
        SetWindowTextA(memo_, "");
    }

    // How far a long report has come, as the pane's last line while it runs; it gives way to
    // the report's own lines.
    void ShowProgress(const std::string& line) {
        DropProgress();
        if (!line.empty()) {
            progressAt_ = GetWindowTextLengthW(memo_);
            SendMessageA(memo_, EM_SETSEL, progressAt_, progressAt_);
            SendMessageA(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
            progress_ = true;
        }
    }
    void Add(const std::string& line) override {
        waiting_ += line;
        waiting_ += "\r\n";
    }
    // All the lines added go in now.
    void Flush() override { Insert(waiting_.size()); }
    std::size_t LineBytes() const override { return kMaxWindowsLineBytes; }

    bool Waiting() const { return from_ < waiting_.size(); }

    // One turn's insertion: the next lines, at most kTurnLines of them.
    void Turn() {
        std::size_t end = from_;
        for (std::size_t lines = 0; lines < kTurnLines && end < waiting_.size(); ++lines) {
            end = waiting_.find('\n', end) + 1;  // every line ends with CR LF
        }
        Insert(end);
    }

    // A report is read from its first line, the caret on it: the insertions leave the pane at
    // its end.
    void ShowTop() {
        Flush();
        SendMessageA(memo_, EM_SETSEL, 0, 0);
        SendMessageA(memo_, EM_SCROLLCARET, 0, 0);
        if (frameStale_) {
            RedrawFrame();
        }
    }

  private:
    // Lines of one insertion: under Wine 8.0 each short line costs some 15 us of layout beside
    // the insertion's own 14 ms; 768 hold a step of a flood of short lines to 30 to 40 ms of
    // the thread's work (1,024: 40 to 60), and the longest report is shown as soon.
    static constexpr std::size_t kTurnLines = 768;
    // An insertion of more lines than the pane shows (29 at any density) redraws all of it:
    // the control's drawing is held meanwhile, which saves Wine's edit control a scroll and a
    // paint of its own (1,024 short lines: 22 instead of 31 ms). A smaller one is drawn by the
    // control, which scrolls and paints the new lines alone: each line is drawn whole, so that
    // redrawing the view of 8 lines of 4 KiB came to 24 ms, painting the new lines to 8 ms.
    static constexpr std::size_t kHeldLines = 64;
    static constexpr std::chrono::milliseconds kFrameEvery{250};

    // The waiting lines up to end go in at the end of the pane.
    void Insert(std::size_t end) {
        if (end <= from_) {
            return;
        }
        const std::string lines = waiting_.substr(from_, end - from_);
        const bool held =
            static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) > kHeldLines;
        if (held) {
            SendMessageA(memo_, WM_SETREDRAW, FALSE, 0);
        }
        DropProgress();
        const int length = GetWindowTextLengthW(memo_);
        SendMessageA(memo_, EM_SETSEL, length, length);
        SendMessageA(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
        if (held) {
            SendMessageA(memo_, WM_SETREDRAW, TRUE, 0);
            // The scroll bars too, which the control does not draw while its drawing is held, a
            // few times a second: under Wine the themed bars cost some 80 blits a paint, each a
            // round of three server requests (a tenth of a held insertion's time).
            if (std::chrono::steady_clock::now() - frameDrawn_ >= kFrameEvery) {
                RedrawFrame();
            } else {
                frameStale_ = true;
                RedrawWindow(memo_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE);
            }
        }
        from_ = end;
        if (from_ == waiting_.size()) {
            waiting_.clear();
            from_ = 0;
        }
    }

    void RedrawFrame() {
        RedrawWindow(memo_, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
        frameDrawn_ = std::chrono::steady_clock::now();
        frameStale_ = false;
    }

    void DropProgress() {
        if (progress_) {
            SendMessageA(memo_, EM_SETSEL, progressAt_, GetWindowTextLengthW(memo_));
            SendMessageA(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
            progress_ = false;
        }
    }

    const HWND& memo_;
    std::string waiting_;  // the lines from from_ on are not in the pane yet
    std::size_t from_ = 0;
    bool progress_ = false;  // the pane ends with the progress, from progressAt_ on
    int progressAt_ = 0;
    std::chrono::steady_clock::time_point frameDrawn_;
    bool frameStale_ = false;  // the scroll bars are not drawn as the text now is
};

// The drop's memory is the system's until released.
class DropGuard {
  public:
    explicit DropGuard(HDROP drop) : drop_(drop) {}
    ~DropGuard() { DragFinish(drop_); }
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;

  private:
    HDROP drop_;
};

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : DesignedDpi;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : DesignedDpi;
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXA windowClass = {};
    if (GetClassInfoExA(instance, ClassName, &windowClass)) {
        return;
    }
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ClassName;
    if (RegisterClassExA(&windowClass) == 0) {
        throw Error("Cannot register the window class (code " + std::to_string(GetLastError()) +
                    ")");
    }
}

}  // namespace

// The window's messages go on while the worker reads, as in the application's loop: it repaints
// and moves, Escape stops the report, the system keys (Alt+F4, the window menu) work. Other keys
// wait in the queue for the report's end, as they did while the window waited for the library,
// so that what is typed ahead is not mixed into the lines coming in.
class TForm1::ReportLoop : public ReportWindow {
  public:
    ReportLoop(const HWND& window, const HWND& memo, TOpenDialog& dialog)
        : window_(window), lines_(memo), dialog_(dialog) {}

    TextLines& Lines() { return lines_; }

    // The window stays responsive while the worker reads; the busy cursor says a report runs
    // (the window keeps it up on WM_SETCURSOR meanwhile).
    void Busy(bool busy) override {
        if (busy) {
            previous_ = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        } else {
            lines_.ShowTop();  // the report has ended, whole or not
            SetCursor(previous_);
        }
    }

    void Progress(const std::string& line) override { lines_.ShowProgress(line); }
    void ProgressShare(int percent) override { taskbar_.Show(percent); }

    void Choose(const std::string& path) override { dialog_.SetFileName(path); }

    void Watch(std::intptr_t handle) override { ready_ = reinterpret_cast<HANDLE>(handle); }

    void Run(ReportSession& session) override {
        auto ours = [this](HWND window) { return window == window_ || IsChild(window_, window); };
        // The loop turns on while lines wait for the pane, also once the report has ended.
        bool reporting = true;
        auto going = [&] {
            reporting = reporting && session.Wake();
            return reporting || lines_.Waiting();
        };
        do {
            lines_.Turn();
            // Woken by the worker's output, by a message other than a key, or by the clock for
            // the keys, the time limit and a worker that ended without a word; at once while
            // lines wait.
            // Once the report has ended its handle may be closed: only messages then.
            MsgWaitForMultipleObjectsEx(reporting ? 1 : 0, &ready_, lines_.Waiting() ? 0 : kClockMs,
                                        QS_ALLINPUT & ~QS_KEY, MWMO_INPUTAVAILABLE);
            MSG message;
            if (PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE)) {
                const UINT kind = message.message;
                if (kind == WM_KEYDOWN && message.wParam == VK_ESCAPE && ours(message.hwnd)) {
                    PeekMessageA(&message, nullptr, kind, kind, PM_REMOVE);
                    session.Escape();
                    continue;
                }
                if (kind == WM_SYSKEYDOWN || kind == WM_SYSKEYUP || kind == WM_SYSCHAR ||
                    kind == WM_SYSDEADCHAR) {
                    PeekMessageA(&message, nullptr, kind, kind, PM_REMOVE);
                    TApplication::Current().Dispatch(message);
                    if (session.Closing()) {
                        return;
                    }
                }
            }
            while (PeekMessageA(&message, nullptr, 0, WM_KEYFIRST - 1, PM_REMOVE) ||
                   PeekMessageA(&message, nullptr, WM_KEYLAST + 1, 0xFFFFFFFF, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    // The program is ending; the application's loop ends on the quit too.
                    session.Close();
                    PostQuitMessage(static_cast<int>(message.wParam));
                    return;
                }
                TApplication::Current().Dispatch(message);
                if (session.Closing()) {
                    return;
                }
            }
        } while (going());
    }

    std::optional<Secret> AskPassword(const std::string& path, const std::string& note) override {
        return ::AskPassword(window_, path, note);
    }

  private:
    const HWND& window_;
    MemoLines lines_;
    TaskbarProgress taskbar_{window_};
    TOpenDialog& dialog_;
    HCURSOR previous_ = nullptr;
    HANDLE ready_ = nullptr;
};

TForm1::TForm1(HINSTANCE instance)
    : dpi_(ScreenDpi()),
      loop_(std::make_unique<ReportLoop>(handle_, Memo, dlgOpen1)),
      session_(loop_->Lines(), *loop_) {
    RegisterWindowClass(instance, WindowProc);
    RECT frame = {0, 0, MulDiv(ClientSize.cx, dpi_, DesignedDpi),
                  MulDiv(ClientSize.cy, dpi_, DesignedDpi)};
    AdjustWindowRectEx(&frame, WindowStyle, FALSE, WindowExStyle);
    handle_ = CreateWindowExA(WindowExStyle, ClassName, Caption, WindowStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, instance, this);
    if (handle_ == nullptr) {
        throw Error("Cannot create the main window (code " + std::to_string(GetLastError()) + ")");
    }
}

TForm1::~TForm1() {
    if (handle_ != nullptr) {
        DestroyWindow(handle_);
    }
}

void TForm1::Show(int showCommand) {
    ShowWindow(handle_, showCommand);
    UpdateWindow(handle_);
}

void TForm1::CreateControls() {
    auto scaled = [this](int pixels) { return MulDiv(pixels, dpi_, DesignedDpi); };
    auto makeFont = [&](const FontLayout& font) {
        return Font(CreateFontA(-scaled(font.height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                font.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, font.pitchAndFamily, font.face));
    };
    windowFont_ = makeFont(WindowFont);
    paneFont_ = makeFont(PaneFont);
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_.get()), FALSE);

    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(handle_, GWLP_HINSTANCE));
    for (const ControlLayout& control : Controls) {
        HWND child = CreateWindowExA(
            control.exStyle, control.className, control.text, control.style, scaled(control.left),
            scaled(control.top), scaled(control.width), scaled(control.height), handle_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
        HFONT font = control.font == &PaneFont ? paneFont_.get() : windowFont_.get();
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    Memo = GetDlgItem(handle_, MemoId);
    btn1 = GetDlgItem(handle_, btn1Id);
    btn2 = GetDlgItem(handle_, btn2Id);
    SendMessageA(Memo, EM_SETLIMITTEXT, 0, 0);
    dlgOpen1.SetOwner(handle_);
    SetWindowSubclass(Memo, MemoProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // The window, the pane included, takes files dropped from the file manager.
    DragAcceptFiles(handle_, TRUE);
    DragAcceptFiles(Memo, TRUE);
    focus_ = Memo;
    SetFocus(Memo);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TForm1* self;
    if (message == WM_NCCREATE) {
        self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        TApplication::Current().SetMainWindow(window);
    } else {
        self = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    try {
        result = self->HandleMessage(message, wParam, lParam);
    } catch (...) {
        // The handlers guard themselves; this is the last line before the system's frames.
        TApplication::Guard([] { throw; });
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        TApplication::Current().SetMainWindow(nullptr);
        self->handle_ = nullptr;
    }
    return result;
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            CreateControls();
            TApplication::Guard([this] { FormCreate(); });
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == btn1Id) {
                TApplication::Guard([this] { btn1Click(); });
            } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == btn2Id) {
                TApplication::Guard([this] { btn2Click(); });
            }
            return 0;
        case DM_GETDEFID:
            // The dialog keyboard presses the default button on Enter: the focused one, as in a
            // dialog; none when the focus is elsewhere.
            if (HWND focus = GetFocus(); focus == btn1 || focus == btn2) {
                return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
            }
            return 0;
        case WM_NEXTDLGCTL:
            // Sent by the pane for Tab, as it would be in a dialog.
            if (LOWORD(lParam) != 0) {
                SetFocus(reinterpret_cast<HWND>(wParam));
            } else {
                MoveFocus(wParam != 0);
            }
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                if (HWND focus = GetFocus(); focus != nullptr && IsChild(handle_, focus)) {
                    focus_ = focus;
                }
            }
            return DefWindowProcA(handle_, message, wParam, lParam);
        case WM_SETFOCUS:
            if (focus_ != nullptr) {
                SetFocus(focus_);
            }
            return 0;
        case WM_DROPFILES:
            TApplication::Guard([this, wParam] { FormDropFiles(reinterpret_cast<HDROP>(wParam)); });
            return 0;
        case WM_SETCURSOR:
            if (session_.Running()) {
                SetCursor(LoadCursorA(nullptr, IDC_WAIT));
                return TRUE;
            }
            return DefWindowProcA(handle_, message, wParam, lParam);
        case WM_CLOSE:
            // Exit and the close box end a running report's worker at once, and no box comes.
            session_.Close();
            return DefWindowProcA(handle_, message, wParam, lParam);
        case WM_OPENGIVENFILES:
            TApplication::Guard([this] {
                std::vector<std::string> files = std::move(givenFiles_);
                givenFiles_.clear();
                session_.OpenGiven(files);
            });
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(handle_, message, wParam, lParam);
    }
}

LRESULT CALLBACK TForm1::MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR self) {
    switch (message) {
        case WM_KEYDOWN:
            // Under the dialog keyboard a multi-line edit control closes its parent on Escape;
            // Escape does nothing here.
            if (wParam == VK_ESCAPE) {
                return 0;
            }
            // Ctrl+A selects the whole pane, also where the control does not do it itself.
            if (wParam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
                (GetKeyState(VK_MENU) & 0x8000) == 0) {
                SendMessageA(window, EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == VK_ESCAPE || wParam == 1) {  // 1: Ctrl+A, done on the key itself
                return 0;
            }
            break;
        case WM_DROPFILES:
            return reinterpret_cast<TForm1*>(self)->HandleMessage(message, wParam, lParam);
        case WM_GETDLGCODE:
            // The dialog keyboard selects the whole text of an edit control that it moves the
            // focus to; one keystroke would then replace the report.
            return DefSubclassProc(window, message, wParam, lParam) & ~DLGC_HASSETSEL;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, MemoProc, 0);
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void TForm1::MoveFocus(bool previous) {
    HWND next = GetNextDlgTabItem(handle_, GetFocus(), previous);
    if (next == nullptr) {
        return;
    }
    SetFocus(next);  // the pane's selection stays as it was
}

void TForm1::FormCreate() {
    db_h::LoadDbLibrary();
}

void TForm1::btn1Click() {
    session_.OpenChosen(
        [this] { return dlgOpen1.Execute() ? dlgOpen1.FileName() : std::string(); });
}

void TForm1::btn2Click() {
    SendMessageA(handle_, WM_CLOSE, 0, 0);
}

void TForm1::FormDropFiles(HDROP drop) {
    DropGuard guard(drop);
    session_.Drop(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), true, [drop] {
        // As the system holds the name: its 8-bit form may name another file.
        std::wstring path(DragQueryFileW(drop, 0, nullptr, 0), L'\0');
        DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size() + 1));
        return AnsiPath(path);
    });
}

void TForm1::OpenGivenFiles(std::vector<std::string> files) {
    givenFiles_ = std::move(files);
    PostMessageA(handle_, WM_OPENGIVENFILES, 0, 0);
}

// The dialog returns full paths; a relative one from the command line is made one too.
void TForm1::OpenFile(const std::string& path) {
    session_.OpenHanded(path);
}
