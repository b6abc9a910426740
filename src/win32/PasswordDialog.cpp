/*
 * Asks for a password in a modal dialog built in memory and returns it in the ANSI code page.
 * AskPassword describes the controls as Items, DialogTemplate packs them into words, and
 * DialogProc shares the Asked on AskPassword's stack through a pointer kept in DWLP_USER. On OK
 * the text goes through TakeEntry, which empties the control, and InCodePage, which converts it; a
 * failed conversion leaves the dialog open with a new note. DialogProc overwrites the wide copy
 * after either button.
 */
#include "PasswordDialog.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "ReportBounds.h"
#include "WindowMessages.h"
#include "WindowsApi.h"

namespace {

// These stay clear of IDOK (1) and IDCANCEL (2), which share the same id space in WM_COMMAND.
enum ControlId { PromptId = 300, EntryId = 301, NoteId = 302 };

// Window classes of a template's controls, by their atoms.
constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

struct Item {
    WORD atom;
    int id;
    DWORD style;
    short x, y, cx, cy;  // dialog units
    std::wstring text;
};

// A DLGTEMPLATE and its items, as DialogBoxIndirectParam reads them: words, each item on a
// double word.
class DialogTemplate {
  public:
    DialogTemplate(const std::wstring& caption, short cx, short cy,
                   const std::vector<Item>& items) {
        // DS_SETFONT promises a point size and a face name after the caption; flag and words must
        // stay together, or the system misreads everything that follows.
        const DWORD style =
            DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        Double(style);
        Double(0);
        // The system reads exactly this many items, so it must match the loop below.
        words_.push_back(static_cast<WORD>(items.size()));
        for (short value : {short{0}, short{0}, cx, cy}) {
            words_.push_back(static_cast<WORD>(value));
        }
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the dialog class
        Text(caption);
        words_.push_back(8);  // the font's points
        Text(L"MS Shell Dlg");
        for (const Item& item : items) {
            // An even count of words is a double-word boundary. The header takes 26 words plus the
            // caption's letters: a caption of 9 letters makes 35, and one word of padding brings
            // the first item to 36.
            if (words_.size() % 2 != 0) {
                words_.push_back(0);
            }
            Double(item.style | WS_CHILD | WS_VISIBLE);
            Double(0);
            for (short value : {item.x, item.y, item.cx, item.cy}) {
                words_.push_back(static_cast<WORD>(value));
            }
            words_.push_back(static_cast<WORD>(item.id));
            // 0xFFFF says that the next word is a class atom and not the start of a class name.
            words_.push_back(0xFFFF);
            words_.push_back(item.atom);
            Text(item.text);
            words_.push_back(0);  // no creation data
        }
    }

    // The pointer is good only while this object lives, so AskPassword keeps the template until
    // the dialog has returned.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    void Double(DWORD value) {
        // Low word first, as a DWORD lies in memory.
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void Text(const std::wstring& text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }

    std::vector<WORD> words_;  // a vector's storage is aligned for a double word
};

// What AskPassword and DialogProc share: the note goes in, the password comes out and stays unset
// unless OK succeeds.
struct Asked {
    std::wstring note;
    std::optional<Secret> password;
};

// The entry's characters, read into a buffer of their own and overwritten in the control.
std::unique_ptr<wchar_t[]> TakeEntry(HWND entry, int& length) {
    length = GetWindowTextLengthW(entry);
    // One more for the terminator. The array starts zeroed, so it is terminated even if nothing is
    // copied; length then becomes the count really copied, by which the caller overwrites it.
    auto typed = std::make_unique<wchar_t[]>(static_cast<std::size_t>(length) + 1);
    length = GetWindowTextW(entry, typed.get(), length + 1);
    // Same length first, so that the control writes over its own buffer.
    std::wstring filler(static_cast<std::size_t>(length), L' ');
    SetWindowTextW(entry, filler.c_str());
    SetWindowTextW(entry, L"");
    return typed;
}

// The typed password in the ANSI code page, exactly; none where the code page lacks one of its
// characters.
std::optional<Secret> InCodePage(const wchar_t* typed, int length) {
    // An empty entry is an answer, not a refusal. It must return early, since the conversion fails
    // on a length of 0 and would look like a character the code page lacks.
    if (length == 0) {
        return Secret();
    }
    BOOL defaulted = FALSE;
    // Measures and tests at once. Without the no-best-fit flag a fullwidth "a" could turn into a
    // plain "a" with defaulted still FALSE, and a different password would be accepted.
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed, length, nullptr, 0,
                                          nullptr, &defaulted);
    if (bytes <= 0 || defaulted) {
        return std::nullopt;
    }
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed, length, buffer.get(), bytes, nullptr,
                        &defaulted);
    std::optional<Secret> password;
    if (!defaulted) {
        password = Secret(static_cast<std::size_t>(bytes));
        password->Append({buffer.get(), static_cast<std::size_t>(bytes)});
    }
    // Reached whether or not the conversion held, so the plain bytes do not outlast the call.
    // SecureZeroMemory is used because an ordinary fill before a release may be optimised away.
    SecureZeroMemory(buffer.get(), static_cast<std::size_t>(bytes));
    return password;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* asked = reinterpret_cast<Asked*>(lParam);
            // Only WM_INITDIALOG carries the pointer; WM_COMMAND fetches it from here.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetDlgItemTextW(dialog, NoteId, asked->note.c_str());
            SendDlgItemMessageW(dialog, EntryId, EM_LIMITTEXT, kMaxPasswordCharacters, 0);
            SetFocus(GetDlgItem(dialog, EntryId));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                auto* asked = reinterpret_cast<Asked*>(GetWindowLongPtrW(dialog, DWLP_USER));
                int length = 0;
                std::unique_ptr<wchar_t[]> typed = TakeEntry(GetDlgItem(dialog, EntryId), length);
                asked->password = InCodePage(typed.get(), length);
                SecureZeroMemory(typed.get(), sizeof(wchar_t) * static_cast<std::size_t>(length));
                // No EndDialog on this path: the dialog stays, and since TakeEntry has emptied the
                // entry the password is typed afresh.
                if (!asked->password) {
                    SetDlgItemTextW(dialog, NoteId, Wide(PasswordBeyondCodePageNote()).c_str());
                    SetFocus(GetDlgItem(dialog, EntryId));
                    return TRUE;
                }
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                int length = 0;
                // Taken only to be overwritten; asked->password stays unset.
                std::unique_ptr<wchar_t[]> typed = TakeEntry(GetDlgItem(dialog, EntryId), length);
                SecureZeroMemory(typed.get(), sizeof(wchar_t) * static_cast<std::size_t>(length));
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

std::optional<Secret> AskPassword(HWND owner, const std::string& path, const std::string& note) {
    // Sizes are in dialog units. Cancel ends at 163 + 50 = 213, as the entry does at 7 + 206,
    // which leaves a margin of 7 in the width of 220.
    const DialogTemplate form(
        Wide(PasswordCaption()), 220, 80,
        {
            {kStatic, PromptId, SS_LEFT | SS_NOPREFIX, 7, 7, 206, 18, Wide(PasswordPrompt(path))},
            {kEdit, EntryId, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 28, 206, 12,
             L""},
            {kStatic, NoteId, SS_LEFT | SS_NOPREFIX, 7, 43, 206, 12, L""},
            {kButton, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 109, 59, 50, 14, L"OK"},
            {kButton, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 163, 59, 50, 14, L"Cancel"},
        });
    Asked asked{Wide(note), std::nullopt};
    const INT_PTR result = DialogBoxIndirectParamW(
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)), form.Get(), owner,
        DialogProc, reinterpret_cast<LPARAM>(&asked));
    // A dialog that could not be created returns 0 or -1 and counts as cancelled.
    if (result != IDOK) {
        return std::nullopt;
    }
    return std::move(asked.password);
}
