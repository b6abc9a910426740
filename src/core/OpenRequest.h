#pragma once

#include <cstddef>
#include <string>

// What a window says when it is handed files other than through its dialog (on its command
// line, or dropped on it) and cannot take them: it opens one file at a time.
std::string SeveralFilesGivenMessage(std::size_t count);
std::string SeveralFilesDroppedMessage(std::size_t count);
std::string NotAFileDroppedMessage();
