#pragma once

#include <string>

// A line of the worker's report as the pane shows it: on one line whatever it holds. The
// characters that end or break a line are shown as escapes: "\n", "\r", and as their bytes
// "\xNN" the vertical tab, the form feed and, in UTF-8, the next-line control U+0085 and the
// line and paragraph separators U+2028 and U+2029. A line so grown past kMaxLineBytes is cut
// there, with a mark. A sound report carries them only where a path does ("Opened: PATH", a
// path that may hold any byte but NUL on Linux); a worker that sends them is shown what it
// sent, without a pane of millions of lines.
std::string PaneLine(const std::string& line);
