#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "BlockingFile.h"
#include "Error.h"
#include "WindowsApi.h"

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
}

bool IsDriveRoot(const std::wstring& rest) {  // "C:\..."
    return rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
}

// Under "\\.\" and "\\?\" (and the native "\??\") the system names devices as well as files: only
// a path on a drive, a share or a volume, below its root, is a file.
bool IsDevicePath(const std::wstring& path) {
    for (const wchar_t* prefix : {L"\\\\.\\", L"\\\\?\\", L"\\??\\"}) {
        if (!StartsWith(path, prefix)) {
            continue;
        }
        const std::wstring rest = path.substr(4);
        if (IsDriveRoot(rest)) {
            return false;
        }
        if (StartsWith(rest, L"UNC\\")) {
            return false;
        }
        if (StartsWith(rest, L"Volume{")) {
            const std::size_t end = rest.find(L"}\\");
            return end == std::wstring::npos || end + 2 >= rest.size();
        }
        return true;
    }
    return false;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with superscript digits), CONIN$ and CONOUT$ name
// the device in any folder and with any extension; trailing dots and spaces do not count.
bool IsReservedName(std::wstring name) {
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) {
        name.pop_back();
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    for (const wchar_t* reserved : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (name == reserved) {
            return true;
        }
    }
    if (name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0)) {
        const wchar_t digit = name[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
               digit == L'\u00b3';
    }
    return false;
}

}  // namespace

// A named pipe or a device waits for its other side for good where the library reads it. Opening
// it to ask would already wait, so it is told by its name, and by the attributes the system
// gives without opening it.
void RefuseBlockingFile(const std::string& path) {
    std::wstring wide = Wide(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    std::wstring named = wide;  // "COM1:" names the device too
    while (!named.empty() && named.back() == L':') {
        named.pop_back();
    }
    const std::size_t nameAt = named.find_last_of(L"\\:");
    const std::wstring name = nameAt == std::wstring::npos ? named : named.substr(nameAt + 1);
    bool device = IsDevicePath(wide) || IsReservedName(name);
    if (!device) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        device = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    }
    if (device) {
        throw Error("Cannot open " + path +
                    ": it is a device or a named pipe, not a database file");
    }
}
