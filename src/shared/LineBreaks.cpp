/*
 * Both recognisers look only at the start of a text and return a length in bytes, 0 for no match,
 * by which a caller can advance. Bytes are compared as unsigned char, since a plain char may be
 * negative from 0x80 up.
 */
#include "LineBreaks.h"

std::size_t LineBreakAt(std::string_view text, bool utf8) {
    if (text.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at(0) == '\n' || at(0) == '\r' || at(0) == '\v' || at(0) == '\f') {
        return 1;
    }
    if (utf8 && text.size() >= 2 && at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
        return 2;
    }
    // The two separators are E2 80 A8 and E2 80 A9; the size test must stay first, as at() checks
    // no bounds.
    if (utf8 && text.size() >= 3 && at(0) == 0xE2 && at(1) == 0x80 &&
        (at(2) == 0xA8 || at(2) == 0xA9)) {
        return 3;
    }
    return 0;
}

std::string HexEscaped(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(4 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
    return escaped;
}

std::size_t Utf8CharacterAt(std::string_view text, char32_t& c) {
    if (text.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = first == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    }
    // The size test guards at(1). ASCII and stray continuation bytes leave length at 0 and end
    // here.
    if (length == 0 || text.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    // The mask keeps the lead byte's payload: E2 82 AC has length 3 and mask 0x0F, so c goes 0x2,
    // 0x82, 0x20AC.
    c = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (at(i) & 0x3F);
    }
    return length;
}
