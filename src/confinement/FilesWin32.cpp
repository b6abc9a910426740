/*
 * Opens the report's file and the extent files beside it before the worker starts, and turns them
 * into inheritable handles plus the command-line text that names them. The constructor does all
 * the opening and settles the state; the other methods only read it. If the file itself cannot be
 * used, the constructor returns before it lists the folder, so error_ is set and there are no
 * extents. The object has to outlive the worker's start, because the handles it reports stay its
 * own.
 */
#include "FilesWin32.h"

#include <algorithm>
#include <cstdint>

#include "Policy.h"

namespace policy = windows_policy;

namespace {

// TRUE makes a handle opened with this inheritable, which a place in the worker's handle list
// requires.
SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An extent file only where it is a file of its own on the file's volume: the name itself, not
// where a link or junction of that name points; no folder, device or pipe.
Handle OpenExtent(const std::wstring& path, DWORD volume) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open would follow a link, and the attributes below
    // would describe its target. The checks read the open handle, so they hold for what is handed
    // even if the name changed after the listing.
    Handle extent(CreateFileW(path.c_str(), policy::kFileAccess, policy::kFileSharing, &inherited,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION facts;
    if (!extent.Valid() || GetFileType(extent.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(extent.Get(), &facts) ||
        (facts.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        facts.dwVolumeSerialNumber != volume) {
        return {};
    }
    return extent;
}

}  // namespace

ReportFiles::ReportFiles(const std::string& path) {
    std::wstring wide = Wide(path);
    // The file the user named, where a link of that name leads; a folder is not opened.
    file_.Reset(CreateFileW(wide.c_str(), policy::kFileAccess, policy::kFileSharing, &inherited,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION facts;
    if (!file_.Valid()) {
        error_ = GetLastError();
        return;
    }
    if (GetFileType(file_.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file_.Get(), &facts)) {
        file_.Close();
        // A device or pipe can open without an error, so the code is set here by hand.
        error_ = ERROR_ACCESS_DENIED;
        return;
    }
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    const std::size_t slash = wide.find_last_of(L"\\:");
    const std::wstring folder = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
    const std::wstring prefix = Wide(policy::kExtentPrefix) +
                                (slash == std::wstring::npos ? wide : wide.substr(slash + 1)) +
                                L".";
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileExW((folder + prefix + L"*").c_str(), FindExInfoBasic,
                                            &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        // The wildcard search can also match a file's short name, so the long one is compared
        // again, ignoring case.
        if (name.size() <= prefix.size() ||
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0) {
            continue;
        }
        const std::string number = Narrow(name.substr(prefix.size()));
        if (!AllDigits(number) || number.size() > 10) {
            continue;
        }
        // Only extents that opened are counted, so one that OpenExtent refused takes no place.
        if (extents_.size() == policy::kMaxHandedExtents) {
            pastBound_ = true;  // more than are handed: the rest is refused, not missing
            break;
        }
        Handle extent = OpenExtent(folder + name, facts.dwVolumeSerialNumber);
        if (extent.Valid()) {
            extents_.push_back({number, std::move(extent)});
        }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

std::vector<HANDLE> ReportFiles::Handles() const {
    std::vector<HANDLE> handles;
    if (file_.Valid()) {
        handles.push_back(file_.Get());
    }
    for (const Extent& extent : extents_) {
        handles.push_back(extent.handle.Get());
    }
    return handles;
}

std::wstring ReportFiles::Arguments() const {
    const auto value = [](HANDLE handle) {
        // An inherited handle keeps its value in the worker, so the number is enough. File handle
        // 420 with extents 0 and 1 on 424 and 428 gives " --file 420 --extents 0:424,1:428".
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
    };
    std::wstring arguments = file_.Valid() ? L" --file " + value(file_.Get())
                                           : L" --file-error " + std::to_wstring(error_);
    if (!extents_.empty()) {
        arguments += L" --extents ";
        for (const Extent& extent : extents_) {
            arguments += Wide(extent.number) + L":" + value(extent.handle.Get()) + L",";
        }
        arguments.pop_back();
    }
    if (pastBound_) {
        arguments += L" --extents-past-bound 1";
    }
    return arguments;
}

std::vector<std::string> ReportFiles::ExtentNumbers() const {
    std::vector<std::string> numbers;
    for (const Extent& extent : extents_) {
        numbers.push_back(extent.number);
    }
    return numbers;
}
