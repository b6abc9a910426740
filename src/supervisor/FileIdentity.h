#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the system says of a file without reading it: which file the path names, the bytes it
// takes on the disk, and its path made absolute. One implementation file per system
// (FileIdentityLinux.cpp: device and inode, blocks; FileIdentityWin32.cpp: volume serial and file
// index, allocation size).
struct FileFacts {
    struct Identity {
        std::uint64_t volume = 0;
        std::uint64_t file = 0;
        bool operator==(const Identity&) const = default;
    };
    std::optional<Identity> identity;  // none when the system cannot tell
    std::optional<std::uintmax_t> allocated;
};

// The path as the library's open takes it; never blocks on a device or a pipe's other side
// (the report refuses those first).
FileFacts ReadFileFacts(const std::string& path);

// The path made absolute against the current folder, in the same bytes; the path itself when the
// system cannot make it so.
std::string AbsolutePath(const std::string& path);
