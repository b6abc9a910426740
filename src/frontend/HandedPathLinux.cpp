/*
 * Makes a path absolute and normalizes it by its text alone, so symbolic links stay unresolved.
 */
#include "HandedPath.h"

#include <filesystem>

std::string HandedPath(const std::string& path) {
    std::error_code failed;
    std::filesystem::path full = std::filesystem::absolute(path, failed);
    if (failed) {
        full = path;
    }
    std::string clean = full.lexically_normal().native();
    // The root "/" keeps its slash, while "/a/b/" becomes "/a/b".
    if (clean.size() > 1 && clean.back() == '/') {
        clean.pop_back();
    }
    return clean;
}
