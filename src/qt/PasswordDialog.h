#pragma once

#include <optional>
#include <string>

#include "Secret.h"

class QWidget;

// The dialog that asks for an encrypted file's password: a line naming the file above a masked
// entry, a note below it when it asks again, OK and Cancel. Enter is OK, Escape Cancel; the
// focus starts in the entry. The password comes back as UTF-8, as the library's utility takes
// it from a UTF-8 terminal; the dialog's own copies are overwritten before it goes.
std::optional<Secret> AskPassword(QWidget* owner, const std::string& path, const std::string& note);
