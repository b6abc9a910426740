#pragma once

#include <cstddef>
#include <string>

// The text rules of the error box, the same for every window.

// The box's main text is at most this many bytes; a longer message is cut with a mark. A box
// of a few lines is read at a glance and comes up at once whatever its message holds (the Qt
// box took 20 ms to lay out 2 KiB, 40 ms for 4 KiB, seconds for 1 MiB).
constexpr std::size_t kMaxBoxText = 2048;

// The message as the box shows it: cut to kMaxBoxText at a character's start, with a mark,
// when longer; a period added when the last character comes after '.' (letters and digits do;
// ")" and "." do not).
std::string ErrorBoxText(std::string message);

// The box's details as it shows them: each line cut to kMaxBoxText at a character's start,
// with a mark, when longer. A line of the library's (or a worker's) of 64 KiB or more held the
// Qt box for seconds as it opened its details (5 s for 131 KB in lines of 64 KiB).
std::string ErrorBoxDetails(const std::string& details);

// The box's caption: the executable's file name up to its first period, all but the first
// character in lower case.
std::string ApplicationTitle(const std::string& executableFileName);
