#pragma once

#include <cstddef>
#include <string>

#include "ReportBounds.h"

// A line of the worker's report as the pane shows it: on one line whatever it holds, and at a
// cost to the pane's layout of at most that of ASCII text of its length. The characters that end
// or break a line are shown as escapes: "\n", "\r", and as their bytes "\xNN" the vertical
// tab, the form feed and, in UTF-8, every C1 control (U+0080 to U+009F, LineBreaks.h) and the
// separators U+2028 and U+2029. In UTF-8 (on Windows where the code page is), past the bounds
// of ReportBounds.h on what a line shows beyond ASCII (its characters, its symbols and emoji,
// the marks each character carries) a character is shown as its code point "\u{0301}", as are
// the unseen characters that reorder the line (U+202A to U+202E, U+2066 to U+2069); past them a
// byte that is no UTF-8 character is shown as "\xNN". A line so grown past maxBytes, or longer
// than them as it came, is cut there, with a mark: kMaxLineBytes, or less for a pane that lays
// out long lines slowly (kMaxWindowsLineBytes). A sound report carries them only where a path or a
// database's name does ("Opened: PATH", a path that may hold any byte but NUL on Linux), and shows
// such a name as written; a worker that sends them is shown what it sent, without a pane of
// millions of lines or a loop held for seconds.
std::string PaneLine(const std::string& line, std::size_t maxBytes = kMaxLineBytes);
