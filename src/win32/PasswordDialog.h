#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "Secret.h"

// The dialog that asks for an encrypted file's password, a dialog of the program's own built
// from a template in memory: a line naming the file, which also names the masked entry for a
// screen reader, the entry, a note below it when it asks again, OK and Cancel. Enter is OK,
// Escape Cancel; the focus starts in the entry. The password comes back in the ANSI code page,
// in which the library's utilities take it from their command line; a password with a character
// the code page lacks is refused in the dialog, which says so. The dialog's copies of the
// password are overwritten before it goes.
std::optional<Secret> AskPassword(HWND owner, const std::string& path, const std::string& note);
