#include "OpenDialog.h"

#include <commdlg.h>

#include <vector>

#include "Error.h"

bool TOpenDialog::Execute() {
    try {
        return Show(fileName_);
    } catch (const Error&) {
        // A start path the dialog rejects (a name handed from outside, say) must not lock the
        // user out of the dialog for good: show it once more without one.
        if (fileName_.empty()) {
            throw;
        }
        return Show({});
    }
}

bool TOpenDialog::Show(const std::string& start) {
    // Room for the longest path the 8-bit functions can take.
    std::vector<char> buffer(32768, '\0');
    start.copy(buffer.data(), buffer.size() - 1);

    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
    if (!GetOpenFileNameA(&dialog)) {
        if (DWORD code = CommDlgExtendedError(); code != 0) {
            throw Error("The open-file dialog failed (code " + std::to_string(code) + ")");
        }
        return false;  // cancelled
    }
    std::string chosen(buffer.data());
    if (chosen.empty()) {
        return false;
    }
    fileName_ = std::move(chosen);
    return true;
}
