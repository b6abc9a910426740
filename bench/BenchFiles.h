#pragma once

#include <filesystem>
#include <string>

#include "DbFixtures.h"

// The benchmark's B-tree files, made once through the library and kept for later runs.
inline std::filesystem::path BenchFile(int keys) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DATA");
    std::filesystem::path path = std::filesystem::path(dir != nullptr ? dir : "bench-data") /
                                 ("keys-" + std::to_string(keys) + ".db");
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto partial = path.string() + ".partial";
        std::filesystem::remove(partial);
        fixtures::MakeBtree(partial, {.keys = keys, .valueSize = 24});
        std::filesystem::rename(partial, path);
    }
    return path;
}
