/*
 * Asks Linux with one stat call which file a path leads to and what it takes on the disk, and
 * makes a path absolute.
 */
#include <sys/stat.h>

#include <filesystem>

#include "FileIdentity.h"

FileFacts ReadFileFacts(const std::string& path) {
    FileFacts facts;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        // Both facts stay empty here, so a caller must cope without either.
        return facts;
    }
    facts.identity = FileFacts::Identity{static_cast<std::uint64_t>(status.st_dev),
                                         static_cast<std::uint64_t>(status.st_ino)};
    // st_blocks counts 512-byte units whatever the file system's block size.
    facts.allocated = static_cast<std::uintmax_t>(status.st_blocks) * 512;
    return facts;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error || absolute.empty() ? path : absolute.string();
}
