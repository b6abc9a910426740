#include "AnsiPath.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "Error.h"

namespace {

// The text in the ANSI code page only if it comes back the same: no near letters, no "?".
std::optional<std::string> Exactly(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const UINT codePage = GetACP();
    // The UTF-8 code page takes no best-fit flag; there only unpaired surrogates are lost.
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* usedDefault = codePage == CP_UTF8 ? nullptr : &defaulted;
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, usedDefault);
    if (length <= 0 || defaulted) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(), length, nullptr,
                        usedDefault);
    // Whatever the system's tables do, the bytes must name the same file again.
    const int back =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    std::wstring again(static_cast<std::size_t>(back > 0 ? back : 0), L'\0');
    if (back <= 0 ||
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, again.data(),
                            back) != back ||
        again != text) {
        return std::nullopt;
    }
    return bytes;
}

std::wstring ShortName(const std::wstring& path) {
    const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(length, L'\0');
    const DWORD got = GetShortPathNameW(path.c_str(), buffer.data(), length);
    return got != 0 && got < length ? std::wstring(buffer.data(), got) : std::wstring();
}

// The path with each part that the code page cannot hold replaced by that part's short name,
// so that the rest reads as given; "" where a part has none it holds.
std::string ShortenedWhereNeeded(const std::wstring& path) {
    std::string shortened;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", begin);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::optional<std::string> part = Exactly(path.substr(begin, end - begin));
        if (!part) {
            const std::wstring name = ShortName(path.substr(0, end));
            const std::size_t last = name.find_last_of(L"\\/");
            part = Exactly(last == std::wstring::npos ? name : name.substr(last + 1));
            if (name.empty() || !part || part->empty()) {
                return {};
            }
        }
        shortened += *part;
        if (end < path.size()) {
            shortened += static_cast<char>(path[end]);
        }
        begin = end + 1;
    }
    return shortened;
}

}  // namespace

std::string AnsiPath(const std::wstring& path) {
    if (std::optional<std::string> bytes = Exactly(path)) {
        return *bytes;
    }
    if (std::string shortened = ShortenedWhereNeeded(path); !shortened.empty()) {
        return shortened;
    }
    throw Error("Cannot open " + AnsiText(path) +
                ": the Berkeley DB library takes a file's name in the ANSI code page (" +
                std::to_string(GetACP()) +
                "), which lacks letters of this one, and the system has no short name for it "
                "without them");
}

std::string AnsiText(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const UINT codePage = GetACP();
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}
