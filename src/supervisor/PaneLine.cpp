#include "PaneLine.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "LineBreaks.h"
#include "ReportBounds.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// "\u{301}" as "\u{0301}": at least four digits, as the character's name U+0301 has.
std::string CharacterEscaped(char32_t c) {
    std::string digits;
    for (; c != 0 || digits.size() < 4; c >>= 4) {
        digits.insert(digits.begin(), kDigits[c & 0xF]);
    }
    return "\\u{" + digits + "}";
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

struct Range {
    char32_t first, last;
};

bool InRanges(char32_t c, const auto& ranges) {
    const auto after =
        std::upper_bound(std::begin(ranges), std::end(ranges), c,
                         [](char32_t value, const Range& r) { return value < r.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// The combining marks (general category M of Unicode 14, the unassigned code points between
// two of them taken in).
// clang-format off
constexpr Range kMarks[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x07FD, 0x07FD}, {0x0816, 0x0819},
    {0x081B, 0x0823}, {0x0825, 0x0827}, {0x0829, 0x082D}, {0x0859, 0x085B}, {0x0898, 0x089F},
    {0x08CA, 0x08E1}, {0x08E3, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957},
    {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x09D7, 0x09D7},
    {0x09E2, 0x09E3}, {0x09FE, 0x0A03}, {0x0A3C, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0AFA, 0x0B03},
    {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BCD},
    {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04}, {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C56}, {0x0C62, 0x0C63},
    {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CD6}, {0x0CE2, 0x0CE3}, {0x0D00, 0x0D03},
    {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D62, 0x0D63}, {0x0D81, 0x0D83},
    {0x0DCA, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
    {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F87},
    {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060},
    {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F},
    {0x109A, 0x109D}, {0x135D, 0x135F}, {0x1712, 0x1715}, {0x1732, 0x1734}, {0x1752, 0x1753},
    {0x1772, 0x1773}, {0x17B4, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180D}, {0x180F, 0x180F},
    {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x193B}, {0x1A17, 0x1A1B}, {0x1A55, 0x1A7F},
    {0x1AB0, 0x1B04}, {0x1B34, 0x1B44}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B82}, {0x1BA1, 0x1BAD},
    {0x1BE6, 0x1BF3}, {0x1C24, 0x1C37}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE8}, {0x1CED, 0x1CED},
    {0x1CF4, 0x1CF4}, {0x1CF7, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1},
    {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xA66F, 0xA672},
    {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806},
    {0xA80B, 0xA80B}, {0xA823, 0xA827}, {0xA82C, 0xA82C}, {0xA880, 0xA881}, {0xA8B4, 0xA8C5},
    {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA953}, {0xA980, 0xA983},
    {0xA9B3, 0xA9C0}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA36}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4D},
    {0xAA7B, 0xAA7D}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF},
    {0xAAC1, 0xAAC1}, {0xAAEB, 0xAAEF}, {0xAAF5, 0xAAF6}, {0xABE3, 0xABEA}, {0xABEC, 0xABED},
    {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0},
    {0x10376, 0x1037A}, {0x10A01, 0x10A0F}, {0x10A38, 0x10A3F}, {0x10AE5, 0x10AE6},
    {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50}, {0x10F82, 0x10F85},
    {0x11000, 0x11002}, {0x11038, 0x11046}, {0x11070, 0x11070}, {0x11073, 0x11074},
    {0x1107F, 0x11082}, {0x110B0, 0x110BA}, {0x110C2, 0x110C2}, {0x11100, 0x11102},
    {0x11127, 0x11134}, {0x11145, 0x11146}, {0x11173, 0x11173}, {0x11180, 0x11182},
    {0x111B3, 0x111C0}, {0x111C9, 0x111CC}, {0x111CE, 0x111CF}, {0x1122C, 0x11237},
    {0x1123E, 0x1123E}, {0x112DF, 0x112EA}, {0x11300, 0x11303}, {0x1133B, 0x1133C},
    {0x1133E, 0x1134D}, {0x11357, 0x11357}, {0x11362, 0x11374}, {0x11435, 0x11446},
    {0x1145E, 0x1145E}, {0x114B0, 0x114C3}, {0x115AF, 0x115C0}, {0x115DC, 0x115DD},
    {0x11630, 0x11640}, {0x116AB, 0x116B7}, {0x1171D, 0x1172B}, {0x1182C, 0x1183A},
    {0x11930, 0x1193E}, {0x11940, 0x11940}, {0x11942, 0x11943}, {0x119D1, 0x119E0},
    {0x119E4, 0x119E4}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A39}, {0x11A3B, 0x11A3E},
    {0x11A47, 0x11A47}, {0x11A51, 0x11A5B}, {0x11A8A, 0x11A99}, {0x11C2F, 0x11C3F},
    {0x11C92, 0x11CB6}, {0x11D31, 0x11D45}, {0x11D47, 0x11D47}, {0x11D8A, 0x11D97},
    {0x11EF3, 0x11EF6}, {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F},
    {0x16F51, 0x16F92}, {0x16FE4, 0x16FF1}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF46},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DAAF}, {0x1E000, 0x1E02A},
    {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6},
    {0x1E944, 0x1E94A}, {0xE0100, 0xE01EF}
};
// clang-format on

// What joins the character before it: the combining marks (the variation selectors among them),
// the joiners, the emoji modifiers and the tags of a flag.
bool Joining(char32_t c) {
    return InRanges(c, kMarks) || c == 0x200C || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

// Hangul's conjoining letters (jamo): leading consonants, vowels and trailing consonants, of
// which one syllable is one character to the layout, however many it holds, as a stack of
// marks is. A syllable has three, an old one six; drawn without a Korean font, a line of one
// endless syllable held the Qt pane's paint for 130 ms.
enum class Hangul : std::uint8_t { None, Leading, Vowel, Trailing, Syllable };
Hangul HangulPart(char32_t c) {
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97F)) {
        return Hangul::Leading;
    }
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) {
        return Hangul::Vowel;
    }
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) {
        return Hangul::Trailing;
    }
    return c >= 0xAC00 && c <= 0xD7A3 ? Hangul::Syllable : Hangul::None;
}
// Whether a part continues the syllable of the one before it.
bool ContinuesSyllable(Hangul before, Hangul part) {
    switch (before) {
        case Hangul::Leading:
            return part == Hangul::Leading || part == Hangul::Vowel;
        case Hangul::Vowel:
        case Hangul::Syllable:
            return part == Hangul::Vowel || part == Hangul::Trailing;
        case Hangul::Trailing:
            return part == Hangul::Trailing;
        case Hangul::None:
            break;
    }
    return false;
}

// Symbols and emoji, which a color font may draw, at a cost many times a letter's (each
// glyph drawn again at every paint, even out of sight), and the selector that asks for one.
constexpr Range kPictographs[] = {
    {0x2190, 0x2BFF},  // arrows, technical, geometric and other symbols, dingbats
    {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3297},
    {0x3299, 0x3299}, {0xFE0F, 0xFE0F}, {0x1F000, 0x1FBFF},
};

// The explicit directional formatting characters: unseen, they reorder what follows them.
bool Reordering(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether a byte leaves the line as it is: printable ASCII, a tab, the other controls but the
// breaks (a sound report's lines are of these alone, but a rare path's).
bool Plain(unsigned char c) {
    return c < 0x80 && c != '\n' && c != '\r' && c != '\v' && c != '\f';
}

// Where the escape that holds the byte at cut starts, or cut when none does.
std::size_t EscapeStart(const std::string& shown, std::size_t cut) {
    const std::size_t at = shown.rfind('\\', cut == 0 ? 0 : cut - 1);
    if (at == std::string::npos || at + 1 >= shown.size()) {
        return cut;
    }
    std::size_t end = at + 2;  // "\n", "\r"
    if (shown[at + 1] == 'x') {
        end = at + 4;
    } else if (shown.compare(at + 1, 2, "u{") == 0) {
        // At most "\u{10FFFF}"; a longer one is a path's own text.
        const std::size_t close = shown.find('}', at);
        end = close != std::string::npos && close < at + 10 ? close + 1 : end;
    }
    return end > cut ? at : cut;
}

}  // namespace

std::string PaneLine(const std::string& line, std::size_t maxBytes) {
    if (line.size() <= maxBytes && std::all_of(line.begin(), line.end(), [](char c) {
            return Plain(static_cast<unsigned char>(c));
        })) {
        return line;  // the lines of every sound report but a rare path's
    }
    const bool utf8 = Utf8Text();
    std::string shown;
    std::size_t characters = 0, pictographs = 0;
    // What the character last shown carries; whether it was shown as itself.
    std::size_t marks = 0;
    bool baseShown = false;
    Hangul hangul = Hangul::None;  // what of a syllable the character before is
    for (std::size_t i = 0; i < line.size();) {
        const std::string_view rest = std::string_view(line).substr(i);
        const auto first = static_cast<unsigned char>(rest[0]);
        if (const std::size_t length = LineBreakAt(rest, utf8); length > 0) {
            shown += first == '\n'   ? std::string("\\n")
                     : first == '\r' ? std::string("\\r")
                                     : HexEscaped(rest.substr(0, length));
            i += length;
            marks = 0;
            baseShown = false;
            hangul = Hangul::None;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = first < 0x80 || !utf8 ? 0 : Utf8CharacterAt(rest, c);
        if (length == 0) {
            // ASCII, a byte of the ANSI code page, or one that is no UTF-8 character (shown as
            // a replacement character), a character of its own.
            const bool other = first >= 0x80;
            baseShown = !other || !utf8 || characters < kMaxNonAsciiPerLine;
            shown += baseShown ? std::string(1, rest[0]) : HexEscaped(rest.substr(0, 1));
            characters += other && baseShown ? 1 : 0;
            marks = 0;
            hangul = Hangul::None;
            ++i;
            continue;
        }
        const bool pictograph = InRanges(c, kPictographs);  // the emoji modifiers among them
        bool show = characters < kMaxNonAsciiPerLine &&
                    (!pictograph || pictographs < kMaxPictographsPerLine) && !Reordering(c);
        const Hangul part = HangulPart(c);
        const bool joinsSyllable = ContinuesSyllable(hangul, part);
        hangul = part;
        if (Joining(c) || joinsSyllable) {
            show = show && baseShown && marks < kMaxMarksPerCharacter;
            ++marks;
        } else {
            baseShown = show;
            marks = 0;
        }
        if (show) {
            shown += rest.substr(0, length);
            ++characters;
            pictographs += pictograph ? 1 : 0;
        } else {
            shown += CharacterEscaped(c);
        }
        i += length;
    }
    if (shown.size() > maxBytes) {
        const std::string mark =
            "... (cut: a line of " + std::to_string(shown.size()) + " bytes once escaped)";
        std::size_t cut = maxBytes - mark.size();
        // Not inside a UTF-8 sequence, nor inside an escape.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        shown.resize(EscapeStart(shown, cut));
        shown += mark;
    }
    return shown;
}
