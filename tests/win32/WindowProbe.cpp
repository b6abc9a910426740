// Reads what a user sees of a window of another process in the same Wine, through the window
// API: Wine's message box does not copy its text on Ctrl+C.
//   window_probe box CAPTION      the caption and texts of the dialog box captioned CAPTION,
//                                 one a line
//   window_probe client CAPTION   the client size of the main window captioned CAPTION
// Waits up to 30 s for the window; exit status 1 when it does not come.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HWND WaitFor(const char* className, const char* caption) {
    for (int i = 0; i < 300; ++i) {
        // A dialog is shown once its texts are set.
        if (HWND window = FindWindowA(className, caption);
            window != nullptr && IsWindowVisible(window)) {
            return window;
        }
        Sleep(100);
    }
    return nullptr;
}

std::string Text(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    // Hidden ones too: a task dialog keeps its expandable area's text in one.
    if (lstrcmpiA(className, "Static") == 0) {
        if (std::string text = Text(child); !text.empty()) {
            std::printf("%s\n", text.c_str());
        }
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe box|client CAPTION\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "box") {
        HWND box = WaitFor("#32770", argv[2]);
        if (box == nullptr) {
            return 1;
        }
        std::printf("%s\n", Text(box).c_str());
        EnumChildWindows(box, PrintStatic, 0);
        return 0;
    }
    if (command == "client") {
        HWND window = WaitFor("TForm1", argv[2]);
        if (window == nullptr) {
            return 1;
        }
        RECT client;
        GetClientRect(window, &client);
        std::printf("%ldx%ld\n", client.right - client.left, client.bottom - client.top);
        return 0;
    }
    return 2;
}
