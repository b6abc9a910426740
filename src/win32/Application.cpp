/*
 * Keeps the one application object, pumps the thread's messages and turns exceptions into error
 * boxes. The constructor publishes the object through current_, which Guard reads to reach
 * ShowException, so the object must exist before a guarded handler can fail. ShowException tries
 * the task dialog for an Error that carries details and otherwise falls back to a plain message
 * box. Run hands its messages to Dispatch, which the form's own loop also calls while a report
 * runs.
 */
#include "Application.h"

#include <commctrl.h>

#include <string>

#include "Error.h"
#include "ErrorBox.h"
#include "WindowsApi.h"

TApplication* TApplication::current_ = nullptr;

namespace {

std::string ExecutableFileName() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        // A name that does not fit is cut and the buffer's size returned, so only a smaller result
        // is whole: 260 from a buffer of 260 leads to another try with 520. A failure returns 0
        // and gives an empty name.
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    return path.substr(path.find_last_of("\\/:") + 1);
}

// The task dialog exists only in the common controls of version 6, which the manifest asks
// for; it is looked up so that the program still starts without them.
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFn TaskDialogEntry() {
    HMODULE comctl = GetModuleHandleA("comctl32.dll");
    return comctl != nullptr ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(
                                   GetProcAddress(comctl, "TaskDialogIndirect")))
                             : nullptr;
}

// The library's diagnostics go into the expandable area; the message stays as the plain box
// would show it.
bool ShowTaskDialog(HWND owner, const std::string& caption, const std::string& message,
                    const std::string& details) {
    TaskDialogIndirectFn taskDialog = TaskDialogEntry();
    if (taskDialog == nullptr) {
        return false;
    }
    // The configuration holds bare pointers into these strings, so they must live until the dialog
    // has closed.
    const std::wstring wideCaption = Wide(caption), wideMessage = Wide(message),
                       wideDetails = Wide(details);
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = wideCaption.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = wideMessage.c_str();
    config.pszExpandedInformation = wideDetails.c_str();
    return SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr));
}

}  // namespace

TApplication::TApplication(HINSTANCE instance)
    : instance_(instance), title_(ApplicationTitle(ExecutableFileName())) {
    current_ = this;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

TApplication::~TApplication() {
    current_ = nullptr;
}

void TApplication::ShowException(const std::exception& e) noexcept {
    try {
        const std::string message = ErrorBoxText(e.what());
        const auto* error = dynamic_cast<const Error*>(&e);
        if (error != nullptr && !error->Details().empty() &&
            ShowTaskDialog(mainWindow_, title_, message, ErrorBoxDetails(error->Details()))) {
            return;
        }
        MessageBoxA(mainWindow_, message.c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
    } catch (...) {
        // Out of memory while building the text: at least say that something failed.
        MessageBoxA(mainWindow_, "Unknown error", "Error", MB_OK | MB_ICONSTOP);
    }
}

void TApplication::ShowInformation(const std::string& text) noexcept {
    MessageBoxA(mainWindow_, text.c_str(), title_.c_str(), MB_OK | MB_ICONINFORMATION);
}

int TApplication::Run() {
    MSG message;
    BOOL got;
    // GetMessage has three results: above 0 for a message, 0 for WM_QUIT, whose wParam is the exit
    // code, and -1 for a failure, which ends the loop with exit code 1.
    while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        Dispatch(message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void TApplication::Dispatch(MSG& message) {
    // When IsDialogMessage returns true it has already dispatched the message; dispatching it here
    // too would handle it twice.
    if (mainWindow_ == nullptr || !IsDialogMessageA(mainWindow_, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
