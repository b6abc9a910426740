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
