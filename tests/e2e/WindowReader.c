/* Reads what a user sees of another program's windows through the window API, for the
 * end-to-end driver under Wine: there the system message box does not copy its text on Ctrl+C.
 * Runs in the same Wine prefix and display as the program it reads. Texts are written as UTF-8,
 * one item a line; the exit code is 1 when the window asked for does not come within 30 s.
 *
 *   windows CAPTION   one line per visible top-level window so captioned: "box" or "main"
 *   box CAPTION [details]   waits for a message box so captioned; prints its caption, then its
 *                     text; with "details", also the texts it keeps hidden (a task dialog's
 *                     expandable area)
 *   client CAPTION    the client size of the main window so captioned: "WIDTH HEIGHT"
 *   style CAPTION     its frame: "maximize 0|1", "minimize 0|1", "sizable 0|1"
 *   focus CAPTION     the control with the keyboard focus in its thread: class, then text
 *   accessible CAPTION   the main window as a screen reader reads it through the system's
 *                     accessibility objects: its role and name, then each part it shows, in
 *                     order, as "ROLE<TAB>NAME" (parts hidden from the user are left out)
 *   close CAPTION     posts WM_CLOSE to it, as the system does for the title bar's close button
 *   xid CAPTION box|main   the X window that Wine shows it in, for the driver's keyboard
 *   acp               the ANSI code page, in which the viewer's paths are
 *   list              every visible top-level window: class, then caption, for a failure's log
 *   serve             the commands above, one a line on standard input, their arguments separated
 *                     by tabs (UTF-8): each answer as the command line's, then a line of the
 *                     record separator (0x1e) and the exit code; ends at the end of the input.
 *                     One start of Wine then answers a whole test run.
 */
#define COBJMACROS
#include <windows.h>

/* The import library's IID_IAccessible is the DLL's exported data reached through a jump stub,
 * not the GUID itself: the header's own is defined here. */
#include <initguid.h>
#include <oleacc.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#define WAIT_MS 30000
#define POLL_MS 50

static const wchar_t* caption;

struct Found {
    int wantBox;
    HWND windows[16];
    int count;
};

/* Message boxes and task dialogs are of the system's dialog class; the main window is not. */
static int IsBox(HWND window) {
    wchar_t name[64];
    return GetClassNameW(window, name, 64) > 0 && wcscmp(name, L"#32770") == 0;
}

static BOOL CALLBACK Collect(HWND window, LPARAM param) {
    struct Found* found = (struct Found*)param;
    wchar_t text[256];
    if (!IsWindowVisible(window) || GetWindowTextW(window, text, 256) == 0 ||
        wcscmp(text, caption) != 0) {
        return TRUE;
    }
    if (found->wantBox >= 0 && IsBox(window) != found->wantBox) {
        return TRUE;
    }
    if (found->count < 16) {
        found->windows[found->count++] = window;
    }
    return TRUE;
}

/* wantBox: 1 boxes, 0 other windows, -1 both. */
static struct Found FindWindows(int wantBox) {
    struct Found found = {wantBox, {0}, 0};
    EnumWindows(Collect, (LPARAM)&found);
    return found;
}

static HWND WaitFor(int wantBox) {
    for (int waited = 0; waited < WAIT_MS; waited += POLL_MS) {
        struct Found found = FindWindows(wantBox);
        if (found.count > 0) {
            return found.windows[0];
        }
        Sleep(POLL_MS);
    }
    fprintf(stderr, "no %s captioned as asked within %d s\n", wantBox ? "box" : "window",
            WAIT_MS / 1000);
    return NULL;
}

static BOOL CALLBACK PrintTopLevel(HWND window, LPARAM param) {
    (void)param;
    wchar_t name[64], text[256];
    if (IsWindowVisible(window)) {
        GetClassNameW(window, name, 64);
        GetWindowTextW(window, text, 256);
        printf("%ls\t%ls\n", name, text);
    }
    return TRUE;
}

/* CR LF becomes LF, as the clipboard's text does on the X side. */
static void PrintText(const wchar_t* text) {
    static char bytes[65536];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    for (int i = 0; i + 1 < size; ++i) {
        if (!(bytes[i] == '\r' && bytes[i + 1] == '\n')) {
            putchar(bytes[i]);
        }
    }
    putchar('\n');
}

static void PrintTopLevelText(HWND window) {
    static wchar_t text[32768];
    text[0] = 0;
    GetWindowTextW(window, text, 32768);
    PrintText(text);
}

/* The box's message: its static controls that hold text (the icon holds none); the hidden ones
 * only when param is set. */
static BOOL CALLBACK PrintStatic(HWND child, LPARAM param) {
    wchar_t name[64];
    if ((param || IsWindowVisible(child)) && GetClassNameW(child, name, 64) > 0 &&
        _wcsicmp(name, L"Static") == 0 && GetWindowTextLengthW(child) > 0 &&
        (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
        PrintTopLevelText(child);
    }
    return TRUE;
}

/* One object: "ROLE<TAB>NAME", as the system names the role; nothing for a hidden one. */
static void PrintAccessible(IAccessible* object) {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    if (SUCCEEDED(IAccessible_get_accState(object, self, &state)) && state.vt == VT_I4 &&
        (state.lVal & STATE_SYSTEM_INVISIBLE) != 0) {
        return;
    }
    wchar_t roleText[128] = L"?";
    if (SUCCEEDED(IAccessible_get_accRole(object, self, &role)) && role.vt == VT_I4) {
        GetRoleTextW((DWORD)role.lVal, roleText, 128);
    }
    BSTR name = NULL;
    if (IAccessible_get_accName(object, self, &name) != S_OK) {
        name = NULL;
    }
    printf("%ls\t", roleText);
    PrintText(name != NULL ? name : L"");
    SysFreeString(name);
}

/* The client area of a window, as a screen reader announces the window or control. */
static int PrintClientOf(HWND window) {
    IAccessible* client = NULL;
    HRESULT result =
        AccessibleObjectFromWindow(window, OBJID_CLIENT, &IID_IAccessible, (void**)&client);
    if (FAILED(result)) {
        fprintf(stderr, "no accessible object for a window (0x%08lx)\n", (unsigned long)result);
        return 1;
    }
    PrintAccessible(client);
    IAccessible_Release(client);
    return 0;
}

/* The window, then its parts as its client area lists them: each a child window, read through
 * that window's own client area. */
static int PrintAccessibleWindow(HWND window) {
    IAccessible* client = NULL;
    HRESULT result =
        AccessibleObjectFromWindow(window, OBJID_CLIENT, &IID_IAccessible, (void**)&client);
    if (FAILED(result)) {
        fprintf(stderr, "no accessible object for the window (0x%08lx)\n", (unsigned long)result);
        return 1;
    }
    PrintAccessible(client);
    long count = 0;
    VARIANT parts[64];
    long got = 0;
    result = IAccessible_get_accChildCount(client, &count);
    if (SUCCEEDED(result) && count <= 64) {
        result = AccessibleChildren(client, 0, count, parts, &got);
    }
    IAccessible_Release(client);
    if (FAILED(result) || count > 64) {
        fprintf(stderr, "the window's parts cannot be listed (0x%08lx)\n", (unsigned long)result);
        return 1;
    }
    int code = 0;
    for (long i = 0; i < got; ++i) {
        IAccessible* part = NULL;
        HWND child = NULL;
        if (parts[i].vt == VT_DISPATCH && parts[i].pdispVal != NULL &&
            SUCCEEDED(
                IDispatch_QueryInterface(parts[i].pdispVal, &IID_IAccessible, (void**)&part)) &&
            SUCCEEDED(WindowFromAccessibleObject(part, &child)) && child != NULL) {
            code |= PrintClientOf(child);
        } else {
            fprintf(stderr, "part %ld is not a window\n", i);
            code = 1;
        }
        if (part != NULL) {
            IAccessible_Release(part);
        }
        VariantClear(&parts[i]);
    }
    return code;
}

/* One command with its arguments, as given on the command line; the exit code. */
static int Run(int argc, wchar_t** argv) {
    if (argc == 2 && wcscmp(argv[1], L"acp") == 0) {
        printf("%u\n", GetACP());
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"list") == 0) {
        EnumWindows(PrintTopLevel, 0);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr,
                "usage: window_reader "
                "windows|box|client|style|focus|accessible|close|xid CAPTION\n");
        return 2;
    }
    const wchar_t* command = argv[1];
    caption = argv[2];
    if (wcscmp(command, L"xid") == 0) {
        HWND window = WaitFor(argc > 3 && wcscmp(argv[3], L"box") == 0);
        if (window == NULL) {
            return 1;
        }
        printf("%lu\n", (unsigned long)(ULONG_PTR)GetPropA(window, "__wine_x11_whole_window"));
        return 0;
    }
    if (wcscmp(command, L"windows") == 0) {
        struct Found found = FindWindows(-1);
        for (int i = 0; i < found.count; ++i) {
            puts(IsBox(found.windows[i]) ? "box" : "main");
        }
        return 0;
    }
    HWND window = WaitFor(wcscmp(command, L"box") == 0);
    if (window == NULL) {
        return 1;
    }
    if (wcscmp(command, L"box") == 0) {
        PrintTopLevelText(window);
        EnumChildWindows(window, PrintStatic, argc > 3 && wcscmp(argv[3], L"details") == 0);
    } else if (wcscmp(command, L"client") == 0) {
        RECT client;
        GetClientRect(window, &client);
        printf("%ld %ld\n", client.right - client.left, client.bottom - client.top);
    } else if (wcscmp(command, L"style") == 0) {
        LONG style = GetWindowLongW(window, GWL_STYLE);
        printf("maximize %d\nminimize %d\nsizable %d\n", (style & WS_MAXIMIZEBOX) != 0,
               (style & WS_MINIMIZEBOX) != 0, (style & WS_THICKFRAME) != 0);
    } else if (wcscmp(command, L"focus") == 0) {
        GUITHREADINFO info = {.cbSize = sizeof info};
        wchar_t name[64] = L"";
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) ||
            info.hwndFocus == NULL) {
            puts("none");
            return 0;
        }
        GetClassNameW(info.hwndFocus, name, 64);
        PrintText(name);
        PrintTopLevelText(info.hwndFocus);
    } else if (wcscmp(command, L"accessible") == 0) {
        CoInitialize(NULL);
        return PrintAccessibleWindow(window);
    } else if (wcscmp(command, L"close") == 0) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        fprintf(stderr, "unknown command\n");
        return 2;
    }
    return 0;
}

#define MAX_LINE 65536
#define MAX_ARGS 16

static int Serve(wchar_t* program) {
    static char line[MAX_LINE];
    static wchar_t wide[MAX_LINE];
    _setmode(_fileno(stdin), _O_BINARY);
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = 0;
        wchar_t* args[MAX_ARGS] = {program};
        int count = 1;
        if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, MAX_LINE) == 0) {
            wide[0] = 0;
        }
        for (wchar_t* next = wide; *wide != 0 && next != NULL && count < MAX_ARGS;) {
            args[count++] = next;
            next = wcschr(next, L'\t');
            if (next != NULL) {
                *next++ = 0;
            }
        }
        int code = Run(count, args);
        fflush(stderr);
        printf("\x1e%d\n", code);
        fflush(stdout);
    }
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 2 && wcscmp(argv[1], L"serve") == 0) {
        return Serve(argv[0]);
    }
    return Run(argc, argv);
}
