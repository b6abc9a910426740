#include "PaneLine.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "ReportBounds.h"

namespace {

std::string HexEscaped(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
    return escaped;
}

// The pane's text is UTF-8, but on Windows in the ANSI code page, where the bytes of these
// characters are others (0x85 is an ellipsis in the Western one) unless that page is UTF-8.
bool Utf8Text() {
#ifdef _WIN32
    return GetACP() == CP_UTF8;
#else
    return true;
#endif
}

// The length of the line break that starts the text, 0 when none does.
std::size_t BreakAt(std::string_view text, bool utf8) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at(0) == '\n' || at(0) == '\r' || at(0) == '\v' || at(0) == '\f') {
        return 1;
    }
    if (utf8 && text.size() >= 2 && at(0) == 0xC2 && at(1) == 0x85) {
        return 2;
    }
    if (utf8 && text.size() >= 3 && at(0) == 0xE2 && at(1) == 0x80 &&
        (at(2) == 0xA8 || at(2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Whether a break may start at the byte: the controls, and the first bytes of the others'
// sequences. Every line a worker sends passes the test, a flood's megabytes too.
bool MayBreak(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xC2 || c == 0xE2;
}

}  // namespace

std::string PaneLine(const std::string& line) {
    const bool utf8 = Utf8Text();
    const std::string_view text(line);
    std::size_t i = 0;
    while (i < text.size() &&
           (!MayBreak(static_cast<unsigned char>(text[i])) || BreakAt(text.substr(i), utf8) == 0)) {
        ++i;
    }
    if (i == line.size()) {
        return line;  // the lines of every sound report but a rare path's
    }
    std::string shown = line.substr(0, i);
    while (i < line.size()) {
        const std::string_view rest = std::string_view(line).substr(i);
        const std::size_t length = BreakAt(rest, utf8);
        if (length == 0) {
            shown += rest[0];
            ++i;
            continue;
        }
        shown += rest[0] == '\n'   ? std::string("\\n")
                 : rest[0] == '\r' ? std::string("\\r")
                                   : HexEscaped(rest.substr(0, length));
        i += length;
    }
    if (shown.size() > kMaxLineBytes) {
        const std::string mark =
            "... (cut: a line of " + std::to_string(shown.size()) + " bytes with its breaks shown)";
        std::size_t cut = kMaxLineBytes - mark.size();
        // Not inside a UTF-8 sequence, nor inside an escape.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        const std::size_t escape = shown.rfind('\\', cut);
        if (escape != std::string::npos && cut - escape < 4) {
            cut = escape;
        }
        shown.resize(cut);
        shown += mark;
    }
    return shown;
}
