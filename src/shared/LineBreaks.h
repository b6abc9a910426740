#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What ends or breaks a line, one rule wherever the program shows text on one line (a database's
// name in the worker's report, each line in the window's pane): the line feed, the carriage
// return, the vertical tab and the form feed; in UTF-8 every C1 control (U+0080 to U+009F, the
// next-line control U+0085 among them, the rest of them commands to a terminal that one may
// take as breaks) and the line and paragraph separators U+2028 and U+2029. The length in bytes
// of the one that starts text, 0 when none does. Of text in another code page (a Windows pane's
// ANSI one, utf8 false) the bytes from 0x80 are characters of that page, none a break.
std::size_t LineBreakAt(std::string_view text, bool utf8 = true);

// The length of the well-formed UTF-8 character that starts text (no overlong form, no
// surrogate, nothing above U+10FFFF), and the character; 0 when text is empty or starts none,
// ASCII among them.
std::size_t Utf8CharacterAt(std::string_view text, char32_t& c);

// Each byte as "\xNN", two upper-case hex digits ("\x0B" for the vertical tab).
std::string HexEscaped(std::string_view bytes);
