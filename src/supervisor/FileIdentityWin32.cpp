#include <windows.h>

#include "FileIdentity.h"
#include "WindowsApi.h"

FileFacts ReadFileFacts(const std::string& path) {
    FileFacts facts;
    const std::wstring wide = Wide(path);
    // Attributes only, shared every way: the library and whoever writes the file go on.
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
        facts.identity = FileFacts::Identity{
            information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    }
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        facts.allocated = static_cast<std::uintmax_t>(standard.AllocationSize.QuadPart);
    }
    CloseHandle(file);
    return facts;
}

// In the ANSI code page, as the library takes it: the run time's path conversions assume another.
std::string AbsolutePath(const std::string& path) {
    const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::string absolute(length, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), length, absolute.data(), nullptr);
    if (written == 0 || written >= length) {
        return path;
    }
    absolute.resize(written);
    return absolute;
}
