// The Windows window in-process: the layout at the screen's density, the keyboard through the
// real message loop, the pane filled by the report. Keys are posted to the focused control as
// the system posts them; held modifiers are set in the thread's keyboard state.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AnsiPath.h"
#include "Application.h"
#include "BlockingFile.h"
#include "CommandLine.h"
#include "DbFixtures.h"
#include "Error.h"
#include "ErrorBox.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "RunMessages.h"
#include "Statistics.h"
#include "TaskbarProgress.h"
#include "Unit1.h"
#include "WindowsApi.h"

namespace {

namespace fs = std::filesystem;

static_assert(kMaxReportLines == 25024);

using Clock = std::chrono::steady_clock;

// Handles what is queued on this thread and returns once the queue is empty; it does not wait for
// messages still to come. WM_QUIT is dropped, so a quit caused by one test cannot end a later one.
// Tests that look for the quit drain the queue with a loop of their own.
void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) {
            // The application's own dispatch is used, so that Tab, Enter and Escape get the same
            // treatment as in the running program.
            TApplication::Current().Dispatch(message);
        }
    }
}

// Marks keys as held in this thread's keyboard state until the end of the scope. A posted key
// carries no modifiers: whoever handles it looks them up in this state at that moment, so the key
// must be both posted and pumped while the object lives. Press does both.
class HeldKeys {
  public:
    HeldKeys(std::initializer_list<int> keys) {
        GetKeyboardState(saved_);
        BYTE state[256];
        CopyMemory(state, saved_, sizeof state);
        for (int key : keys) {
            // The high bit means that the key is down; the low bit, the toggle, is left clear.
            state[key] = 0x80;
        }
        SetKeyboardState(state);
    }
    ~HeldKeys() { SetKeyboardState(saved_); }

  private:
    BYTE saved_[256];
};

// Sends one full keystroke to the control that has the focus and handles all that follows from it.
// The focus is read once, before posting, because the key-down may move it: after Tab the key-up
// still goes to the control that was left.
void Press(UINT key) {
    HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    // The low bits are a repeat count of one; bit 30 says that the key was down before and bit 31
    // that it is being released.
    PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
    Pump();
}

// The extra character is room for the terminating zero that GetWindowTextA writes. The second
// resize cuts the string to the count really copied, since the length asked for first may be
// larger than the text. A window without text gives an empty string.
std::string Text(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Converts a length at 96 pixels per inch to the screen's density. MulDiv rounds to the nearest
// whole number, halves upwards: at 144 the width 353 gives 529.5 and so 530, and the font's 11
// gives 16.5 and so 17. At 96 the value comes back unchanged.
int Scaled(int pixels) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, 96);
}

RECT ClientRectOf(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // GetWindowRect answers in screen coordinates. The rectangle is mapped as two points, its top
    // left and bottom right corners, into the parent's client area, where the layout is measured.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Gives each test a new form, shown and with its first messages handled, and takes it down again
// afterwards.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm1>(GetModuleHandleA(nullptr));
        form->Show(SW_SHOWNORMAL);
        // Activation brings the keyboard focus into the form, which Press needs as its target.
        SetForegroundWindow(form->Handle());
        Pump();
    }
    void TearDown() override {
        form.reset();
        // Destroying the form can leave messages behind, a WM_QUIT among them; they are cleared
        // here so that the next test starts with an empty queue.
        Pump();
    }
    // The handle may belong to a window already destroyed, so its existence is tested before its
    // visibility. A hidden window counts as closed too.
    bool Open() const { return IsWindow(form->Handle()) && IsWindowVisible(form->Handle()); }

    std::unique_ptr<TForm1> form;
};

struct Placement {
    const char* name;
    // A pointer to member lets a row name its control without a form at hand; the loop applies it
    // to the form of the running test.
    HWND TForm1::*control;
    int left, top, width, height;  // at 96 pixels per inch
    const char* text;
};

TEST_F(WindowTest, ClientAreaAndControlsFollowTheLayoutAtTheScreensDensity) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A run prepared for a certain density names it here. Otherwise a run that had silently stayed
    // at 96 would pass while telling nothing about scaling.
    if (const char* expected = std::getenv("QUILLMERE_EXPECT_DPI")) {
        ASSERT_EQ(dpi, std::atoi(expected)) << "the prefix's density did not reach the window";
    }
    RECT client;
    GetClientRect(form->Handle(), &client);
    // Measured on the real window: 353 x 418 at 96 pixels per inch, 530 x 627 at 144.
    const SIZE expected = dpi == 144 ? SIZE{530, 627} : SIZE{Scaled(353), Scaled(418)};
    // A client rectangle starts at 0, 0, so its right and bottom are the width and the height.
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);
    std::printf("density %d ppi, client area %ld x %ld\n", dpi, client.right, client.bottom);

    // The pane is 355 wide in a client area of 353, so its right edge lies just outside the
    // visible part.
    const Placement placements[] = {
        {"Memo", &TForm1::Memo, 0, 0, 355, 378, ""},
        {"btn1", &TForm1::btn1, 97, 384, 121, 25, "Open BerkeleyDB"},
        {"btn2", &TForm1::btn2, 224, 385, 121, 25, "Exit"},
    };
    for (const Placement& p : placements) {
        HWND control = (*form).*p.control;
        const RECT rect = ClientRectOf(control);
        EXPECT_EQ(rect.left, Scaled(p.left)) << p.name;
        EXPECT_EQ(rect.top, Scaled(p.top)) << p.name;
        // The size is scaled as a length of its own, not as the distance between two scaled edges.
        // At 144 the two differ for btn1: its width 121 gives 182, while its edges 97 and 218 give
        // 146 and 327, which are 181 apart.
        EXPECT_EQ(rect.right - rect.left, Scaled(p.width)) << p.name;
        EXPECT_EQ(rect.bottom - rect.top, Scaled(p.height)) << p.name;
        EXPECT_EQ(Text(control), p.text) << p.name;
    }
}

TEST_F(WindowTest, FixedBorderMinimizeButNoMaximize) {
    const LONG_PTR style = GetWindowLongPtrA(form->Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    // WS_THICKFRAME is the border by which a user resizes a window.
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_EQ(Text(form->Handle()), "Quillmere");
    EXPECT_EQ(GetWindow(form->Handle(), GW_OWNER), nullptr);  // its own taskbar button

    const LONG_PTR memo = GetWindowLongPtrA(form->Memo, GWL_STYLE);
    // ES_AUTOHSCROLL keeps long lines from being wrapped. ES_WANTRETURN lets Enter reach the text
    // where dialog key handling would otherwise press the default button.
    for (LONG_PTR bit : {ES_MULTILINE, WS_HSCROLL, WS_VSCROLL, ES_AUTOHSCROLL, ES_WANTRETURN}) {
        EXPECT_TRUE(memo & bit) << std::hex << bit;
    }
    EXPECT_FALSE(memo & ES_READONLY);
}

// Two things are looked at: the font asked for, from the LOGFONT, and the one really drawn, from
// the device context. The system may put another face in place of a missing one, so the drawn face
// is just printed; what must hold for the pane is the fixed pitch, without which the report's
// columns would not line up.
TEST_F(WindowTest, FontsAtElevenPixelsThePaneFixedPitch) {
    struct Case {
        HWND control;
        const char* face;
        bool fixedPitch;
    };
    for (const Case& c : {Case{form->Memo, "Courier New", true}, Case{form->btn1, "Tahoma", false},
                          Case{form->btn2, "Tahoma", false}}) {
        auto font = reinterpret_cast<HFONT>(SendMessageA(c.control, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTA logical = {};
        GetObjectA(font, sizeof logical, &logical);
        EXPECT_STREQ(logical.lfFaceName, c.face);
        // A negative height is that of the characters without the leading above them: -11 at 96
        // pixels per inch, -17 at 144.
        EXPECT_EQ(logical.lfHeight, -Scaled(11));

        HDC dc = GetDC(c.control);
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICA metrics;
        GetTextMetricsA(dc, &metrics);
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc, sizeof face, face);
        // The earlier font goes back before the context is released. The control's font is not
        // deleted here, because the test has merely borrowed it.
        SelectObject(dc, old);
        ReleaseDC(c.control, dc);
        std::printf("%s: drawn with \"%s\"\n", c.face, face);
        if (c.fixedPitch) {
            // The bit is set for a variable pitch.
            EXPECT_FALSE(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) << face;
        }
    }
}

TEST_F(WindowTest, ThePaneHasTheFocusAndTabCyclesThroughTheControls) {
    EXPECT_EQ(GetFocus(), form->Memo);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->btn1);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->btn2);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->Memo);
    // Shift stays held to the end of the test, so the three presses below walk the same ring
    // backwards.
    HeldKeys shift{VK_SHIFT};
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->btn2);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->btn1);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), form->Memo);
}

TEST_F(WindowTest, EnterInThePaneStartsANewLine) {
    SetWindowTextA(form->Memo, "ab");
    // The caret stands between the two letters with nothing selected, so the result shows both
    // where the break goes and that no text is lost.
    SendMessageA(form->Memo, EM_SETSEL, 1, 1);
    Press(VK_RETURN);
    EXPECT_EQ(Text(form->Memo), "a\r\nb");
    EXPECT_TRUE(Open());
}

TEST_F(WindowTest, EscapeDoesNothingAnywhere) {
    SetWindowTextA(form->Memo, "kept");
    for (HWND control : {form->Memo, form->btn1, form->btn2}) {
        // The focus is put on each control in turn, since a button and an edit control may treat
        // the key differently.
        SetFocus(control);
        Press(VK_ESCAPE);
        ASSERT_TRUE(Open()) << "Escape closed the window";
        EXPECT_EQ(GetFocus(), control);
    }
    EXPECT_EQ(Text(form->Memo), "kept");
}

TEST_F(WindowTest, EnterOrSpaceOnAFocusedExitEndsTheLoopWithCodeZero) {
    for (UINT key : {VK_RETURN, VK_SPACE}) {
        // The first key closes the form, so the second round needs a new one. It is built before
        // the old object is destroyed by the assignment.
        if (!IsWindow(form->Handle())) {
            form = std::make_unique<TForm1>(GetModuleHandleA(nullptr));
            form->Show(SW_SHOWNORMAL);
            Pump();
        }
        SetFocus(form->btn2);
        // Press is not used here: its Pump would drop the very WM_QUIT that the test waits for.
        HWND focus = GetFocus();
        PostMessageA(focus, WM_KEYDOWN, key, 1);
        PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
        MSG message;
        bool quit = false;
        // The loop goes on after the quit until the queue is empty, so nothing of this round is
        // left for the next. PeekMessageA hands out WM_QUIT once no other posted message is
        // waiting.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                // The parameter of WM_QUIT is the code with which the program would exit.
                EXPECT_EQ(message.wParam, 0u);
            } else {
                TApplication::Current().Dispatch(message);
            }
        }
        EXPECT_TRUE(quit) << "key " << key;
        EXPECT_FALSE(IsWindow(form->Handle())) << "key " << key;
    }
}

TEST_F(WindowTest, CtrlASelectsTheWholePaneAndCtrlCCopiesIt) {
    SetWindowTextA(form->Memo, "first\r\nsecond");
    // A bare caret in the middle, so that a selection of the whole text can come from nothing but
    // Ctrl+A.
    SendMessageA(form->Memo, EM_SETSEL, 3, 3);
    {
        HeldKeys control{VK_CONTROL};
        Press('A');
    }
    DWORD start = 0, end = 0;
    SendMessageA(form->Memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    // Five letters, two characters for the line break and six letters make 13.
    EXPECT_EQ(end, 13u);
    // The text is unchanged, so the key acted as a command and was not typed over the selection.
    EXPECT_EQ(Text(form->Memo), "first\r\nsecond");

    // The clipboard is emptied first, since an equal text left there earlier would make the test
    // pass without any copying.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    {
        HeldKeys control{VK_CONTROL};
        // This copies the selection that Ctrl+A left behind; the two halves of the test depend on
        // each other.
        Press('C');
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    // The memory belongs to the clipboard, so the text is copied into a string before it is
    // unlocked and the clipboard closed.
    std::string copied = data != nullptr ? static_cast<const char*>(GlobalLock(data)) : "";
    if (data != nullptr) {
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(copied, "first\r\nsecond");
}

// Laps of the window's loop, timed by the system's timer, which only the loop's dispatch runs.
fixtures::HeldClock held;
// The timer has no window, so the system calls this procedure while its WM_TIMER is being
// dispatched. A stretch in which no message is dispatched therefore shows as one long lap. A timer
// procedure gets no data of the caller's, which is why the clock is a variable out here; a test
// resets it before starting its timer.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    held.Lap();
}

// Records the cursor each time the report writes lines to the pane.
LRESULT CALLBACK RecordCursor(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR seen) {
    // The cursor is noted before the message is passed on, so it is the one in force as the
    // insertion begins. The message must still go on to the control, or the pane would stay
    // without its lines.
    if (message == EM_REPLACESEL) {
        reinterpret_cast<std::vector<HCURSOR>*>(seen)->push_back(GetCursor());
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(WindowTest, AReportFillsThePaneInStepsUnderTheBusyCursor) {
    fixtures::TempDir dir;
    fixtures::MakeBtree(dir / "sample.db", {.keys = 300});
    const std::string path = (dir / "sample.db").string();

    std::vector<HCURSOR> seen;
    // The procedure and the id 1 together identify this subclass, so the removal has to repeat
    // both. It must come before the vector ends, since the form outlives the test's body and would
    // go on writing through the pointer.
    SetWindowSubclass(form->Memo, RecordCursor, 1, reinterpret_cast<DWORD_PTR>(&seen));
    // A known cursor to begin with; the last check wants it back after the reports.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    for (int run = 0; run < 2; ++run) {  // the pane is cleared before each run
        form->OpenFile(path);
    }
    RemoveWindowSubclass(form->Memo, RecordCursor, 1);

    const std::string text = Text(form->Memo);
    std::vector<std::string> lines;
    // Splits the text at each CR LF and insists that the last line has one as well. "a\r\n\r\n"
    // gives "a" from 0 to 1 and an empty line at 3, and ends at 5, the text's size. A remainder
    // without a break stops the test.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF: " << text.substr(at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // "Opened", an empty line and 21 lines of values, which are the indexes 0, 1 and 2 to 22. A
    // second run that did not clear the pane would give 46.
    ASSERT_EQ(lines.size(), 23u) << text;
    EXPECT_EQ(lines[0], "Opened: " + path);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "magic        340322");
    EXPECT_EQ(lines[5], "nkeys        300");
    EXPECT_EQ(lines[22].substr(0, 11), "over_pgfree");
    EXPECT_EQ(form->dlgOpen1.FileName(), path);

    // At least one insertion a run, at most one a line.
    ASSERT_GE(seen.size(), 2u);
    // Two runs of 23 lines each.
    EXPECT_LE(seen.size(), 46u);
    for (HCURSOR cursor : seen) {
        // Handles can be compared here because the system's own cursors are shared: loading one
        // again gives the same handle.
        EXPECT_EQ(cursor, LoadCursorA(nullptr, IDC_WAIT));
    }
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
}

TEST_F(WindowTest, ARelativePathIsReportedAsTheFullPath) {
    fixtures::TempDir dir;
    fixtures::MakeBtree(dir / "relative.db", {.keys = 10});
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(dir.Path().string().c_str());
    form->OpenFile("relative.db");
    // The current directory belongs to the whole process, so it is put back before the first check
    // and before the folder is removed.
    SetCurrentDirectoryA(previous);
    const std::string full = (dir / "relative.db").string();
    // 8 is the length of "Opened: " and 2 that of the line break; with the break included, a
    // longer path that merely begins alike does not pass.
    EXPECT_EQ(Text(form->Memo).substr(0, 8 + full.size() + 2), "Opened: " + full + "\r\n");
    EXPECT_EQ(form->dlgOpen1.FileName(), full);
}

// Dialog navigation normally selects the whole text of an edit control that it tabs into, and the
// next key typed would then replace the report.
TEST_F(WindowTest, TabIntoThePaneKeepsItsSelection) {
    SetWindowTextA(form->Memo, "first\r\nsecond");
    SendMessageA(form->Memo, EM_SETSEL, 3, 3);
    // The two ways into the pane: forwards from btn2, the last control, and backwards from btn1.
    for (HWND from : {form->btn2, form->btn1}) {
        SetFocus(from);
        if (from == form->btn1) {
            HeldKeys shift{VK_SHIFT};
            Press(VK_TAB);
        } else {
            Press(VK_TAB);
        }
        ASSERT_EQ(GetFocus(), form->Memo);
        DWORD start = 0, end = 0;
        SendMessageA(form->Memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 3u);
        EXPECT_EQ(end, 3u);
    }
}

// The longest report a sound file gives: 1,001 named databases, the first 1,000 of them
// reported. Its lines come in a step at a time; the window's messages go on meanwhile, and the
// report shows at once, read from its first line.
// A test of its own (under Wine its fixture alone takes 20 s to a minute).
class LongReportTest : public WindowTest {};

TEST_F(LongReportTest, TheLongestReportComesInStepsAndOpensAtItsTop) {
    fixtures::TempDir dir;
    std::vector<fixtures::NamedDatabase> databases;
    // The bound is inclusive: db0000 to db1000 are 1,001 names, one more than the report shows.
    // Four digits keep their order as text the same as their order as numbers.
    for (int i = 0; i <= 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "db%04d", i);
        databases.push_back({name, DB_BTREE, {.keys = 1}});
    }
    const std::string path = (dir / "named.db").string();
    fixtures::MakeNamedDatabases(path, databases);

    // Not the file's own limit of 25 s, which a loaded machine's Wine could reach with the
    // worker alone taking 7 s: the bounds here are the window's.
    _putenv("QUILLMERE_REPORT_TIME_LIMIT=120");
    // Laps of an earlier test must not count in this one.
    held = {};
    // Without a window the system chooses the timer's id, and KillTimer needs that id.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, Tick);
    const auto start = Clock::now();
    try {
        form->OpenFile(path);
    } catch (const Error& e) {
        // The error is caught so that the timer and the environment variable are put back even
        // when the report fails.
        ADD_FAILURE() << e.what();
    }
    const auto took = Clock::now() - start;
    KillTimer(nullptr, timer);
    // An empty value removes the variable, so the tests that follow run with the usual limit.
    _putenv("QUILLMERE_REPORT_TIME_LIMIT=");
    std::printf("win32 window, 1,001 named databases: shown after %.1f ms, longest step %s\n",
                std::chrono::duration<double, std::milli>(took).count(), held.Longest().c_str());

    const std::string text = Text(form->Memo);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF: " << text.substr(at, 80);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // 23 lines for the file itself, 1,000 blocks of 24 lines, each opened by an empty line, and
    // one closing line: 23 + 24,000 + 1.
    ASSERT_EQ(lines.size(), 24024u);
    EXPECT_EQ(lines[0], "Opened: " + path);
    EXPECT_EQ(lines[2], "magic        340322");
    EXPECT_EQ(lines[23], "");
    EXPECT_EQ(lines[24], "Database: db0000");
    // nkeys stands five lines below the heading at 24, just as it stands five below "Opened" in
    // the first part.
    EXPECT_EQ(lines[29], "nkeys        1");
    // The last block's heading is at 24 + 999 * 24 = 24,000, and its last line at 24,022, right
    // before the closing line.
    EXPECT_EQ(lines[24 + 999 * 24], "Database: db0999");
    EXPECT_EQ(lines[24023],
              "The file holds 1 more named database; the report shows the first 1000.");
    EXPECT_EQ(SendMessageA(form->Memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    EXPECT_EQ(GetScrollPos(form->Memo, SB_HORZ), 0);
    // Both begin at 1, so an unanswered message cannot pass for a caret at the start.
    DWORD caretStart = 1, caretEnd = 1;
    SendMessageA(form->Memo, EM_GETSEL, reinterpret_cast<WPARAM>(&caretStart),
                 reinterpret_cast<LPARAM>(&caretEnd));
    EXPECT_EQ(caretStart, 0u);
    EXPECT_EQ(caretEnd, 0u);
    EXPECT_EQ(held.Overrun(), "") << "the window's messages were held";
    // Under 7 s on an idle machine; line by line it ran into its time limit of 25 s.
    EXPECT_LT(took, std::chrono::seconds(60));
}

// Paths that are no disk file: the report refuses them before the library (which would wait on
// them for good) sees them, and the window goes on.
struct DeviceCase {
    // This becomes the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* description;
    const char* path;
};

class DeviceTest : public WindowTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceTest, RefusedWithTheMessageAndTheNextFileIsReportedWhole) {
    // A pipe that exists and would never answer.
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\quillmere-test", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // Some text to lose: the check after the refusal finds the pane empty, so the old content does
    // not stay beside an error about another file.
    SetWindowTextA(form->Memo, "before");
    try {
        form->OpenFile(GetParam().path);
        ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
        const std::string message = e.what();
        const std::string tail = ": it is a device or a named pipe, not a database file";
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // test of the prefix.
        EXPECT_EQ(message.rfind("Cannot open ", 0), 0u) << message;
        // Without this the subtraction below would wrap round for a message shorter than the tail.
        ASSERT_GE(message.size(), tail.size());
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    }
    CloseHandle(pipe);
    EXPECT_EQ(Text(form->Memo), "");
    EXPECT_TRUE(Open());

    fixtures::TempDir dir;
    fixtures::MakeBtree(dir / "good.db", {.keys = 40});
    form->OpenFile((dir / "good.db").string());
    const std::string text = Text(form->Memo);
    // The line break is part of what is sought, so that 400 would not pass for 40.
    EXPECT_NE(text.find("nkeys        40\r\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Paths, DeviceTest,
                         ::testing::Values(DeviceCase{"named_pipe", "\\\\.\\pipe\\quillmere-test"},
                                           DeviceCase{"named_pipe_not_there", "\\\\.\\pipe\\x"},
                                           DeviceCase{"com1", "COM1"}, DeviceCase{"nul", "NUL"},
                                           DeviceCase{"con", "CON"},
                                           DeviceCase{"nul_with_extension_in_a_folder",
                                                      "C:\\data\\nul.db"}),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(BlockingFileTest, DevicesAndPipesAreRefusedByTheirNames) {
    for (const char* path :
         {"//./pipe/quillmere-test", "com1:", "C:\\aux.", "lpt1.txt", "CONIN$", "prn .txt", "C:NUL",
          "\\\\.\\PhysicalDrive0", "\\\\?\\GLOBALROOT\\Device\\Null", "\\\\?\\C:", "\\\\?\\pipe\\x",
          "\\??\\COM1", "\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}",
          "\\\\.\\mailslot\\x"}) {
        EXPECT_THROW(RefuseBlockingFile(path), Error) << path;
    }
}

// The counterparts of the names above. A device's name counts when it is the whole last part up to
// a dot or colon, so "console", "com10" and "nul-free" are files, and so is x.db in a folder
// called nul. Raw paths pass once a file follows the drive, volume or share.
TEST(BlockingFileTest, FilesWhoseNamesOnlyLookLikeDevicesAreLeftToTheLibrary) {
    for (const char* path :
         {"C:\\data\\console.db", "C:\\data\\com10.db", "C:\\data\\nul-free.db", "C:\\nul\\x.db",
          "\\\\?\\C:\\data\\a.db", "\\\\.\\C:\\data\\a.db", "\\\\?\\UNC\\server\\share\\a.db",
          "\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\a.db", "relative.db"}) {
        EXPECT_NO_THROW(RefuseBlockingFile(path)) << path;
    }
}

// What the test's timer does while a report runs, on the window's own messages.
std::function<void()> duringReport;
void CALLBACK RunDuringReport(HWND, UINT, UINT_PTR id, DWORD) {
    // The timer is stopped first, because the action may itself dispatch messages and would then
    // be entered a second time. What has to wait longer sets a new timer.
    KillTimer(nullptr, id);
    if (duringReport) {
        duringReport();
    }
}

// The test worker beside this program never answers on a file of this name.
class RunningReportTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The file is empty; it is the name that counts.
        fixtures::WriteBytes(dir / "fault-hang", "");
        hang = (dir / "fault-hang").string();
        fixtures::MakeBtree(dir / "good.db", {.keys = 40});
        good = (dir / "good.db").string();
    }
    void TearDown() override {
        // The action refers to this object and often to variables of the test's body, which are
        // gone by now. It is cleared before the base class pumps messages, because a timer still
        // pending would call it there.
        duringReport = nullptr;
        WindowTest::TearDown();
    }
    // Runs the action once the worker has sent its first line.
    void WhenRunning(std::function<void()> action) {
        // OpenFile does not return before the report ends, so the action is arranged beforehand
        // and runs from the loop inside OpenFile.
        duringReport = [this, action] {
            // An empty pane means that no line has come yet; the timer just stopped is replaced by
            // a new one and the look is repeated 50 ms later. This relies on the pane being empty
            // when the report starts.
            if (Text(form->Memo).empty()) {
                SetTimer(nullptr, 0, 50, RunDuringReport);
                return;
            }
            action();
        };
        SetTimer(nullptr, 0, 50, RunDuringReport);
    }

    // Members are destroyed after TearDown, so the form is gone before the folder with its files
    // is removed.
    fixtures::TempDir dir;
    std::string hang, good;
};

// A long report's progress, as the test worker says it for a file of this name (in steps of
// its own, whatever the library reads): the pane's last line while the report runs, gone when
// the report's own line comes.
TEST_F(RunningReportTest, ALongReportShowsHowFarItHasComeAsThePanesLastLine) {
    const std::string file = (dir / "fault-progress").string();
    fixtures::WriteBytes(file, "");
    std::vector<std::string> seen;
    std::function<void()> sample = [&] {
        if (const std::string text = Text(form->Memo); seen.empty() || seen.back() != text) {
            seen.push_back(text);
        }
        SetTimer(nullptr, 0, 20, RunDuringReport);
    };
    duringReport = sample;
    SetTimer(nullptr, 0, 20, RunDuringReport);
    form->OpenFile(file);
    duringReport = nullptr;

    const std::string opened = "Opened: " + file + "\r\n";
    EXPECT_EQ(Text(form->Memo), opened + "read\r\n");
    int shown = 0, last = -1;
    for (const std::string& text : seen) {
        if (text.size() > opened.size() && text.rfind(opened, 0) == 0 &&
            text.find("\r\n", opened.size()) == std::string::npos) {
            int percent = -1;
            ASSERT_EQ(std::sscanf(text.c_str() + opened.size(), "Read %d %%", &percent), 1) << text;
            EXPECT_EQ(text.substr(opened.size()), "Read " + std::to_string(percent) +
                                                      " % of the file (" + std::to_string(percent) +
                                                      ".0 of 100.0 KiB)");
            EXPECT_GE(percent, last);
            last = percent;
            ++shown;
        }
    }
    EXPECT_GE(shown, 3) << "the progress was not shown a few times a second";
    EXPECT_GE(last, 80);
}

// The taskbar button's progress where the system may have no taskbar, no button for the window
// or no window at all: never a crash, and once the taskbar has refused a call it is asked no
// more (Show is false from then on).
struct TaskbarCase {
    const char* name;
    std::function<HWND(HWND form)> window;
};

class TaskbarProgressTest : public WindowTest, public ::testing::WithParamInterface<TaskbarCase> {};

TEST_P(TaskbarProgressTest, ShowsTheShareOrNothingAndNeverFails) {
    const HWND window = GetParam().window(form->Handle());
    std::vector<bool> taken;
    {
        TaskbarProgress taskbar(window);
        EXPECT_FALSE(taskbar.Show(-1)) << "nothing shown yet, nothing to take back";
        for (const int percent : {0, 1, 50, 99, 100, 100, -1, 30, -1}) {
            taken.push_back(taskbar.Show(percent));
        }
    }
    std::printf("%s: the taskbar took %s\n", GetParam().name, taken.front() ? "it" : "nothing");
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_TRUE(taken[i] <= taken[i - 1]) << "asked again after a refusal, call " << i;
    }
    if (window == nullptr) {
        EXPECT_FALSE(taken.front());
    }
    EXPECT_TRUE(Open());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TaskbarProgressTest,
    ::testing::Values(TaskbarCase{"TheFormsWindow", [](HWND form) { return form; }},
                      TaskbarCase{"AWindowGone",
                                  [](HWND) {
                                      const HWND gone = CreateWindowExA(
                                          0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                          nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
                                      DestroyWindow(gone);
                                      return gone;
                                  }},
                      TaskbarCase{"AMessageOnlyWindow",
                                  [](HWND) {
                                      static const HWND only = CreateWindowExA(
                                          0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleA(nullptr), nullptr);
                                      return only;
                                  }},
                      TaskbarCase{"NoWindow", [](HWND) { return HWND{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunningReportTest, EscapeStopsItClicksDropsAndFilesMeanwhileAreIgnored) {
    HCURSOR cursor = nullptr;
    WhenRunning([&] {
        // The mouse moves over the window: the cursor stays busy.
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        SendMessageA(form->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->Memo),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        cursor = GetCursor();
        form->OpenFile(good);                      // a file handed from outside
        SendMessageA(form->btn1, BM_CLICK, 0, 0);  // would show the dialog
        PostMessageA(form->Memo, WM_KEYDOWN, VK_ESCAPE, 1);
    });
    try {
        form->OpenFile(hang);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), ReportStoppedMessage(hang));
    }
    EXPECT_EQ(cursor, LoadCursorA(nullptr, IDC_WAIT));
    EXPECT_EQ(Text(form->Memo), "Opened: " + hang + "\r\n");
    EXPECT_EQ(form->dlgOpen1.FileName(), hang);
    EXPECT_TRUE(Open());

    form->OpenFile(good);  // the window goes on
    EXPECT_NE(Text(form->Memo).find("nkeys        40\r\n"), std::string::npos);
}

// Exit and the close box end the worker and the program at once, and no box comes.
class ClosingTest : public RunningReportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingTest, ClosingEndsTheWorkerAndTheProgram) {
    const bool exitButton = GetParam();
    // The button's click is sent and so is handled within this action; the close command is
    // posted, as for a click on the close box, and handled by the report's loop afterwards.
    WhenRunning([&] {
        if (exitButton) {
            SendMessageA(form->btn2, BM_CLICK, 0, 0);
        } else {
            PostMessageA(form->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    });
    // Closing is no failure: OpenFile returns normally even though its report was cut short. The
    // form object is still alive here, but its window is gone.
    EXPECT_NO_THROW(form->OpenFile(hang));
    EXPECT_FALSE(IsWindow(form->Handle()));
    MSG message;
    bool quit = false;
    // The messages are taken out without being dispatched; what matters is whether the quit has
    // outlived the loop inside OpenFile. Had that loop swallowed it, the program would go on
    // without a window.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        quit = quit || message.message == WM_QUIT;
    }
    EXPECT_TRUE(quit) << "the application's loop would go on";
}

// Bool() supplies false and true, so both ways are run.
INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Exit" : "CloseBox"; });

// What the password dialog showed each time it came, and the answers typed into it: each
// character as the keyboard sends it, then Enter; none: Escape.
struct PasswordDialogSeen {
    std::wstring caption, prompt, note;
    bool masked = false, focusInEntry = false, okIsDefault = false, promptBeforeEntry = false;
    LRESULT limit = 0;
};
std::vector<std::optional<std::wstring>> passwordAnswers;
std::vector<PasswordDialogSeen> passwordSeen;
HWND passwordActedOn = nullptr;
std::wstring passwordActedNote;  // the note when it was acted on: a dialog that refused an
                                 // answer stays up with another

std::wstring WideText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

BOOL CALLBACK FindPasswordDialog(HWND window, LPARAM found) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wstring(className) == L"#32770" && WideText(window) == L"Password" &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK AnswerPasswordDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindPasswordDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog == nullptr) {
        return;
    }
    HWND entry = nullptr;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        if (_wcsicmp(className, L"Edit") == 0) {
            entry = child;
        }
    }
    HWND noteLine = entry != nullptr ? GetWindow(entry, GW_HWNDNEXT) : nullptr;
    const std::wstring note = noteLine != nullptr ? WideText(noteLine) : L"";
    if (dialog == passwordActedOn && IsWindow(passwordActedOn) && note == passwordActedNote) {
        return;
    }
    passwordActedOn = dialog;
    passwordActedNote = note;
    PasswordDialogSeen seen;
    seen.caption = WideText(dialog);
    if (entry != nullptr) {
        HWND before = GetWindow(entry, GW_HWNDPREV);
        HWND after = GetWindow(entry, GW_HWNDNEXT);
        seen.prompt = before != nullptr ? WideText(before) : L"";
        wchar_t className[16] = {};
        GetClassNameW(before, className, 16);
        seen.promptBeforeEntry = _wcsicmp(className, L"Static") == 0;
        seen.note = after != nullptr ? WideText(after) : L"";
        seen.masked = (GetWindowLongW(entry, GWL_STYLE) & ES_PASSWORD) != 0;
        seen.focusInEntry = GetFocus() == entry;
        seen.limit = SendMessageW(entry, EM_GETLIMITTEXT, 0, 0);
    }
    const LRESULT defaultId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    seen.okIsDefault = HIWORD(defaultId) == DC_HASDEFID && LOWORD(defaultId) == IDOK;
    passwordSeen.push_back(seen);
    if (entry == nullptr || passwordSeen.size() > passwordAnswers.size() ||
        !passwordAnswers[passwordSeen.size() - 1]) {
        PostMessageW(entry != nullptr ? entry : dialog, WM_KEYDOWN, VK_ESCAPE, 1);
        return;
    }
    for (const wchar_t c : *passwordAnswers[passwordSeen.size() - 1]) {
        PostMessageW(entry, WM_CHAR, c, 1);
    }
    PostMessageW(entry, WM_KEYDOWN, VK_RETURN, 1);
}

class PasswordDialogTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        passwordSeen.clear();
        passwordActedOn = nullptr;
        timer = SetTimer(nullptr, 0, 20, AnswerPasswordDialog);
    }
    void TearDown() override {
        KillTimer(nullptr, timer);
        passwordAnswers.clear();
        WindowTest::TearDown();
    }
    UINT_PTR timer = 0;
    fixtures::TempDir dir;
};

// Named and masked, the focus in the entry, Enter for OK; a wrong password asks again with a
// note; the right one, with letters beyond ASCII, is handed over in the ANSI code page and
// reads the file.
TEST_F(PasswordDialogTest, AnEncryptedFileIsReadWithThePasswordTypedIntoTheDialog) {
    const std::wstring typed = L"p\u00e4ssw\u00f6rd";
    const std::string password = Narrow(typed);
    ASSERT_EQ(password.size(), typed.size()) << "code page " << GetACP();
    const fs::path file = dir / "encrypted.db";
    fixtures::MakeEncryptedDatabase(file, DB_HASH, 40, password);
    passwordAnswers = {L"wrong", typed};
    form->OpenFile(file.string());
    ASSERT_EQ(passwordSeen.size(), 2u);
    for (const PasswordDialogSeen& seen : passwordSeen) {
        EXPECT_EQ(seen.caption, L"Password");
        EXPECT_EQ(seen.prompt, L"The file encrypted.db is encrypted. Its password:");
        EXPECT_TRUE(seen.promptBeforeEntry) << "the entry is named after the line before it";
        EXPECT_TRUE(seen.masked);
        EXPECT_TRUE(seen.focusInEntry);
        EXPECT_TRUE(seen.okIsDefault);
        EXPECT_EQ(seen.limit, 16384);
    }
    EXPECT_EQ(passwordSeen[0].note, L"");
    EXPECT_EQ(passwordSeen[1].note, L"The password is wrong.");
    const std::string text = Text(form->Memo);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Opened: " + file.string());
    EXPECT_NE(text.find("This is a Berkeley DB hash database.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("nkeys        40\r\n"), std::string::npos) << text;
}

// Escape gives the box of an encrypted file, or after a wrong password the box that says so; a
// password of 1,000 characters reads its file; a character the code page lacks is refused in
// the dialog.
TEST_F(PasswordDialogTest, CancelGivesTheBoxALongPasswordReads) {
    const fs::path file = dir / "encrypted.db";
    fixtures::MakeEncryptedDatabase(file, DB_QUEUE, 30, "the password");
    passwordAnswers = {std::nullopt};
    try {
        form->OpenFile(file.string());
        ADD_FAILURE() << "no box";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error #22: Invalid argument\n"
                  "The file is encrypted and can be read only with its password.");
    }
    passwordSeen.clear();
    passwordActedOn = nullptr;
    // U+4E00 is in no single-byte code page.
    passwordAnswers = {L"wrong", L"\u4e00", std::nullopt};
    try {
        form->OpenFile(file.string());
        ADD_FAILURE() << "no box";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error #22: Invalid argument\n"
                  "The password is wrong: the file cannot be read with it.");
    }
    if (GetACP() == 1252) {
        ASSERT_EQ(passwordSeen.size(), 3u);
        EXPECT_EQ(passwordSeen[2].note,
                  L"The password holds a character that the system's code page lacks, in which "
                  L"the library takes it.");
    }

    std::wstring longer;
    for (int i = 0; i < 1000; ++i) {
        longer += static_cast<wchar_t>(L'a' + i % 26);
    }
    const fs::path heap = dir / "long.db";
    fixtures::MakeEncryptedDatabase(heap, DB_HEAP, 30, Narrow(longer));
    passwordSeen.clear();
    passwordActedOn = nullptr;
    passwordAnswers = {longer};
    form->OpenFile(heap.string());
    EXPECT_EQ(passwordSeen.size(), 1u);
    EXPECT_NE(Text(form->Memo).find("nrecs        30\r\n"), std::string::npos) << Text(form->Memo);
}

TEST_F(WindowTest, AnEmptyNameChangesNothing) {
    SetWindowTextA(form->Memo, "kept");
    // The pane and the dialog's name both get a value first, so that clearing either would be
    // noticed.
    form->dlgOpen1.SetFileName("C:\\before.db");
    form->OpenFile("");
    EXPECT_EQ(Text(form->Memo), "kept");
    EXPECT_EQ(form->dlgOpen1.FileName(), "C:\\before.db");
}

TEST_F(WindowTest, APathWithACharacterOfTheAnsiCodePageOpens) {
    fixtures::TempDir dir;
    const std::wstring name = L"T\u00fcte.db";
    const std::string path = Narrow((dir.Path() / name).wstring());
    ASSERT_EQ(path.find('?'), std::string::npos) << "code page " << GetACP() << " lacks the name";
    // Made under a plain name and renamed through the system, so that the name on disk is the
    // wide one whatever encoding the fixture's own path conversion uses.
    fixtures::MakeBtree(dir / "plain.db", {.keys = 10});
    ASSERT_TRUE(
        MoveFileW((dir / "plain.db").wstring().c_str(), (dir.Path() / name).wstring().c_str()));
    form->OpenFile(path);
    const std::string text = Text(form->Memo);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Opened: " + path) << "code page " << GetACP();
    EXPECT_NE(text.find("nkeys        10\r\n"), std::string::npos) << text;
}

struct CommandLineCase {
    const char* description;
    std::vector<std::string> arguments;
    CommandLine::Action action;
    // Left out where no file is expected. That includes help asked for after a file: the file is
    // then not passed on.
    std::vector<std::string> files = {};
};

// A function, so that the narrow and the wide parser are held to the same rows.
std::vector<CommandLineCase> CommandLineCases() {
    using A = CommandLine::Action;
    return {
        {"Nothing", {}, A::Run},
        {"OneFile", {"C:\\data\\a.db"}, A::Run, {"C:\\data\\a.db"}},
        {"TwoFilesAreBothPassedOnToBeRefused", {"a.db", "b.db"}, A::Run, {"a.db", "b.db"}},
        {"Help", {"--help"}, A::Help},
        {"HelpShort", {"-h"}, A::Help},
        {"HelpWindows", {"/?"}, A::Help},
        {"HelpAfterAFile", {"a.db", "--help"}, A::Help},
        {"Version", {"--version"}, A::Version},
        {"UnknownOption", {"-x.db"}, A::Refuse},
        {"DashDashEndsTheOptions", {"--", "-x.db"}, A::Run, {"-x.db"}},
        {"DashDashThenHelpIsAFile", {"--", "--help"}, A::Run, {"--help"}},
        {"SecondDashDashIsAFile", {"--", "--"}, A::Run, {"--"}},
        {"LoneDashIsAFile", {"-"}, A::Run, {"-"}},
    };
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLine line = ParseCommandLine(GetParam().arguments);
    EXPECT_EQ(line.action, GetParam().action);
    EXPECT_EQ(line.files, GetParam().files);
    // A message is present exactly when the command line is refused.
    EXPECT_EQ(line.message.empty(), line.action != CommandLine::Action::Refuse);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(CommandLineCases()),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(CommandLineTextTest, AnUnknownOptionIsNamedAsGivenAndTheHelpTellsOfDashDash) {
    for (const std::string option : {"-dash.db", "--no-such-option=1", "-?x"}) {
        EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"a.db", option}).message,
                  "Unknown option '" + option +
                      "'\nPut -- before it to pass it as a file name; --help lists the options");
    }
    const std::string usage = UsageText("Quillmere.exe");
    EXPECT_NE(usage.find("\r\n  --\t\tEnds the options; a file name that follows may begin with "
                         "\"-\".\r\n"),
              std::string::npos)
        << usage;
    // Every kind is reported, not the B-tree alone.
    EXPECT_NE(usage.find("\r\nShows the statistics of a Berkeley DB database file of any kind: "
                         "B-tree, recno, hash, queue or heap.\r\n"),
              std::string::npos)
        << usage;
}

// The command line as the system holds it: a file's name reaches the library as the same file,
// never as the near letters the system's 8-bit conversion puts ("\uff41\uff42.db" would become
// "ab.db", another file); where the code page lacks a letter, by the file's short name; where
// there is none, refused with the name shown.
struct WideNameCase {
    const char* description;
    std::wstring name;  // in the test's folder
    // A missing file has no short name to fall back on, which is how the refusal is brought about.
    bool exists;
    enum class Given { AsIs, ShortName, Refused } given;
};

// The test library finds this by the argument's type and uses it in its output; without it the row
// would be printed as raw bytes.
void PrintTo(const WideNameCase& row, std::ostream* os) {
    *os << row.description;
}

class WideCommandLineTest : public WindowTest,
                            public ::testing::WithParamInterface<WideNameCase> {};

TEST_P(WideCommandLineTest, TheSameFileOrRefused) {
    const WideNameCase& row = GetParam();
    ASSERT_EQ(GetACP(), 1252u) << "the rows' letters are chosen for code page 1252";
    fixtures::TempDir dir;
    const std::wstring path = dir.Path().wstring() + L"\\" + row.name;
    // What the system's own conversion would give, made another file.
    const std::string converted = Narrow(path);
    if (row.given != WideNameCase::Given::AsIs && converted.find('?') == std::string::npos) {
        fixtures::MakeBtree(dir / "converted.db", {.keys = 20});
        ASSERT_TRUE(MoveFileA((dir / "converted.db").string().c_str(), converted.c_str()));
    }
    if (row.exists) {
        fixtures::MakeBtree(dir / "plain.db", {.keys = 10});
        ASSERT_TRUE(MoveFileW((dir.Path() / "plain.db").wstring().c_str(), path.c_str()));
    }
    const CommandLine line = ParseCommandLine(std::vector<std::wstring>{L"--", path});
    if (row.given == WideNameCase::Given::Refused) {
        EXPECT_EQ(line.action, CommandLine::Action::Refuse);
        EXPECT_EQ(line.message.rfind("Cannot open " + AnsiText(path) + ": ", 0), 0u)
            << line.message;
        EXPECT_NE(line.message.find("(1252)"), std::string::npos) << line.message;
        return;
    }
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.message;
    ASSERT_EQ(line.files.size(), 1u);
    const std::string given = line.files[0];
    if (row.given == WideNameCase::Given::AsIs) {
        EXPECT_EQ(given, converted);
    } else {
        EXPECT_NE(given, converted);
        EXPECT_EQ(given.find('?'), std::string::npos) << given;
        // Only the part that needs it goes by its short name.
        EXPECT_EQ(given.rfind(Narrow(dir.Path().wstring() + L"\\"), 0), 0u) << given;
    }
    form->OpenFile(given);
    const std::string text = Text(form->Memo);
    EXPECT_NE(text.find("nkeys        10\r\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WideCommandLineTest,
    ::testing::Values(
        WideNameCase{"LetterOfTheCodePage", L"T\u00fcte.db", true, WideNameCase::Given::AsIs},
        WideNameCase{"FullwidthLetters", L"\uff41\uff42.db", true, WideNameCase::Given::ShortName},
        WideNameCase{"LetterWithANearOne", L"\u0101x.db", true, WideNameCase::Given::ShortName},
        WideNameCase{"GreekLetter", L"\u03c9.db", true, WideNameCase::Given::ShortName},
        WideNameCase{"MissingWithALetterOutside", L"\u03c9 missing.db", false,
                     WideNameCase::Given::Refused}),
    [](const auto& info) { return std::string(info.param.description); });

TEST(WideCommandLineOptionsTest, AsTheNarrowOnes) {
    for (const CommandLineCase& row : CommandLineCases()) {
        std::vector<std::wstring> wide;
        for (const std::string& argument : row.arguments) {
            // Each character is widened by itself, which is right for ASCII alone.
            wide.emplace_back(argument.begin(), argument.end());  // ASCII
        }
        const CommandLine line = ParseCommandLine(wide);
        EXPECT_EQ(line.action, row.action) << row.description;
        EXPECT_EQ(line.files, row.files) << row.description;
    }
    const CommandLine unknown = ParseCommandLine(std::vector<std::wstring>{L"-\u03c9"});
    EXPECT_EQ(unknown.action, CommandLine::Action::Refuse);
    // The message is 8-bit text, so a letter outside the code page is shown as '?'. The option is
    // refused in any case, so no wrong file can come of it.
    EXPECT_NE(unknown.message.find("'-?'"), std::string::npos) << unknown.message;
}

// Floods from the test worker: the window's messages go on, the error says why. A failed report,
// too, is shown from its first line, the caret on it.

struct FloodCase {
    std::string description;
    std::function<std::string(const std::string& path)> message;
    std::size_t memoLines;
    // What a killed worker leaves behind: the size of the file it is given, made sparse (its
    // bounds grow with it). (Under Wine a loaded machine's turns of the loop take up to 300 ms
    // of their own: the rows hold to the bound of the others; the Linux rows bound the wait.)
    std::uintmax_t sparseSize = 0;
    int seconds = 8;    // the bound of the error's coming
    int timeLimit = 2;  // the report's, in seconds
    // The bound of the steps that put lines in the pane, in ms of the window thread's work; 0
    // for none. Held by 90% of the laps in which the thread worked, not by the longest: Wine
    // counts a thread's time in ticks of 10 ms, so that a step of 35 ms reads 30 or 40, and on
    // a machine that runs other tests alongside a lap or two in a hundred was seen 20 ms past
    // the others (the bound of 250 ms holds for every step).
    int stepBusyMs = 0;
};
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.description;
}

class FloodWindowTest : public WindowTest, public ::testing::WithParamInterface<FloodCase> {
  protected:
    void SetUp() override {
        // The limit is set before the form exists and holds until the test clears it for the good
        // file.
        _putenv(("QUILLMERE_REPORT_TIME_LIMIT=" + std::to_string(GetParam().timeLimit)).c_str());
        WindowTest::SetUp();
    }
    void TearDown() override {
        _putenv("QUILLMERE_REPORT_TIME_LIMIT=");
        WindowTest::TearDown();
    }
    fixtures::TempDir dir;
};

TEST_P(FloodWindowTest, TheMessagesGoOnTheErrorSaysWhyAndTheNextFileIsWhole) {
    std::string name = GetParam().description;
    std::replace(name.begin(), name.end(), '_', '-');
    const std::string file = (dir / ("fault-flood-" + name)).string();
    fixtures::WriteBytes(file, "");
    if (GetParam().sparseSize > 0) {
        std::filesystem::resize_file(file, GetParam().sparseSize);
    }
    held = {};
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, Tick);
    const auto start = Clock::now();
    std::string message;
    try {
        form->OpenFile(file);
    } catch (const Error& e) {
        message = e.what();
    }
    const auto took = Clock::now() - start;
    KillTimer(nullptr, timer);
    PROCESS_MEMORY_COUNTERS memory = {};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf(
        "win32 window flood %s: longest step %s, error after %.1f ms, peak memory "
        "%.1f MiB\n",
        GetParam().description.c_str(), held.Longest().c_str(),
        std::chrono::duration<double, std::milli>(took).count(),
        static_cast<double>(memory.PeakWorkingSetSize) / (1 << 20));
    EXPECT_EQ(message, GetParam().message(file));
    const std::string memo = Text(form->Memo);
    std::size_t lines = 0;
    for (std::size_t at = memo.find("\r\n"); at != std::string::npos;
         at = memo.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, GetParam().memoLines);
    EXPECT_EQ(SendMessageA(form->Memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    DWORD caretStart = 1, caretEnd = 1;
    SendMessageA(form->Memo, EM_GETSEL, reinterpret_cast<WPARAM>(&caretStart),
                 reinterpret_cast<LPARAM>(&caretEnd));
    EXPECT_EQ(caretStart, 0u);
    EXPECT_EQ(caretEnd, 0u);
    EXPECT_EQ(held.Overrun(), "") << "the window's messages were held";
    if (GetParam().stepBusyMs > 0) {
        const auto ms = [](std::chrono::nanoseconds t) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
        };
        std::printf(
            "win32 window flood %s: %zu working steps, median %lld ms, 90%% within %lld "
            "ms busy\n",
            GetParam().description.c_str(), held.workedLaps.size(),
            static_cast<long long>(ms(held.WorkedWithin(0.5))),
            static_cast<long long>(ms(held.WorkedWithin(0.9))));
        EXPECT_LE(held.WorkedWithin(0.9), std::chrono::milliseconds(GetParam().stepBusyMs))
            << "longest step " << held.Longest();
    }
    EXPECT_LT(took, std::chrono::seconds(GetParam().seconds));
    EXPECT_LE(ErrorBoxText(message).size(), kMaxBoxText + 64);

    // The good file with the limit that ships: under Wine the system may still be taking the
    // flooding worker down when the next one starts.
    _putenv("QUILLMERE_REPORT_TIME_LIMIT=");
    fixtures::MakeBtree(dir / "good.db", {.keys = 40});
    form->OpenFile((dir / "good.db").string());
    EXPECT_NE(Text(form->Memo).find("nkeys        40\r\n"), std::string::npos);
}

std::string EndedEarly(const std::string& path) {
    return WorkerEndedEarlyMessage(path, 0);
}

std::string FailureText() {  // as the worker builds it
    std::string text = "Error #1: ";
    while (text.size() < kMaxRecordText) {
        text += "the failure's text goes on. ";
    }
    // The loop runs until the text is at least long enough, and this cuts it to exactly
    // kMaxRecordText, possibly in the middle of a word. The comparison is of the whole text, so
    // both sides must build it alike.
    return text.substr(0, kMaxRecordText);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodWindowTest,
    ::testing::Values(
        FloodCase{
            "diagnostics",
            [](const std::string& p) { return LibraryStoppedMessage(p, "an access violation"); },
            1},
        FloodCase{"unconfined",
                  [](const std::string& p) {
                      return WorkerDamagedAnswerMessage(p, "too many layers it ran without");
                  },
                  1},
        FloodCase{
            "lines",
            [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too many lines"); },
            25024, 0, 20, 30, 50},  // the pane's 25,024 lines first: 2 to 6 s
        FloodCase{"failure", [](const std::string&) { return FailureText(); }, 1},
        // Lines as long as a line may be of combining marks and of mixed scripts. (In code
        // page 1252 each of their bytes is a letter of its own, and the pane cuts them at
        // kMaxWindowsLineBytes: the edit control draws each line whole.)
        FloodCase{"text_combining", EndedEarly, 1001, 0, 20, 30, 50},
        FloodCase{"text_scripts", EndedEarly, 1001, 0, 20, 30, 50},
        FloodCase{"records",
                  [](const std::string& p) {
                      return WorkerDamagedAnswerMessage(p, "a line of 65520 bytes");
                  },
                  1},
        FloodCase{"stderr",
                  [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); },
                  1},
        // What a killed worker leaves for the window to put away: its folder full of files,
        // a GiB of memory, a mapped sparse 4 GiB file.
        FloodCase{"files",
                  [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); },
                  1},
        FloodCase{"memory",
                  [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); },
                  3, std::uintmax_t{1} << 30},
        FloodCase{"mapped",
                  [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); },
                  1, std::uintmax_t{4} << 30}),
    [](const auto& info) { return info.param.description; });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The application must exist before the tests run, since Pump reaches it through
    // TApplication::Current(). One object serves them all.
    TApplication application(GetModuleHandleA(nullptr));
    return RUN_ALL_TESTS();
}
