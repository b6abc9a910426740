#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "DbFixtures.h"

// The benchmark's B-tree files, made once through the library and kept for later runs: small
// values by default, or large ones, which go to overflow pages and make a large file quickly.
inline std::filesystem::path BenchFile(int keys, std::size_t valueSize = 24) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DATA");
    const std::string name = "keys-" + std::to_string(keys) +
                             (valueSize == 24 ? "" : "-values-" + std::to_string(valueSize));
    std::filesystem::path path =
        std::filesystem::path(dir != nullptr ? dir : "bench-data") / (name + ".db");
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto partial = path.string() + ".partial";
        std::filesystem::remove(partial);
        fixtures::MakeBtree(partial, {.keys = keys, .valueSize = valueSize});
        std::filesystem::rename(partial, path);
    }
    return path;
}
