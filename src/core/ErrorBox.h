#pragma once

#include <string>

// The text rules of the error box, the same for every window.

// The message as the box shows it: a period added when the last character comes after '.'
// (letters and digits do; ")" and "." do not).
std::string ErrorBoxText(std::string message);

// The box's caption: the executable's file name up to its first period, all but the first
// character in lower case.
std::string ApplicationTitle(const std::string& executableFileName);
