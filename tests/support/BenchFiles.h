#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A database's name in the benchmark's file of named databases: "db0000" on.
inline std::string BenchDatabaseName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "db%04d", i);
    return name;
}

// A file of that many named B-tree databases of keys keys each, made once like the others.
inline std::filesystem::path BenchNamedFile(int databases, int keys) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DATA");
    std::filesystem::path path =
        std::filesystem::path(dir != nullptr ? dir : "bench-data") /
        ("named-" + std::to_string(databases) + "x" + std::to_string(keys) + ".db");
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto partial = path.string() + ".partial";
        std::filesystem::remove(partial);
        std::vector<fixtures::NamedDatabase> list;
        list.reserve(static_cast<std::size_t>(databases));
        for (int i = 0; i < databases; ++i) {
            list.push_back({BenchDatabaseName(i), DB_BTREE, {.keys = keys}});
        }
        fixtures::MakeNamedDatabases(partial, list);
        std::filesystem::rename(partial, path);
    }
    return path;
}

// A hash database of that many keys with values of up to 24 bytes, made once like the others.
inline std::filesystem::path BenchHashFile(int keys) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DATA");
    std::filesystem::path path = std::filesystem::path(dir != nullptr ? dir : "bench-data") /
                                 ("hash-" + std::to_string(keys) + ".db");
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto partial = path.string() + ".partial";
        std::filesystem::remove(partial);
        fixtures::MakeKind(partial, {.type = DB_HASH, .records = keys, .valueSize = 24});
        std::filesystem::rename(partial, path);
    }
    return path;
}

// A database of the kind (btree, recno, hash, queue or heap) with that many records of up to 24
// bytes, made once like the others: the read modes are measured on each kind.
inline std::filesystem::path BenchKindFile(const std::string& kind, int records) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DATA");
    std::filesystem::path path = std::filesystem::path(dir != nullptr ? dir : "bench-data") /
                                 (kind + "-" + std::to_string(records) + ".db");
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto partial = path.string() + ".partial";
        std::filesystem::remove(partial);
        if (kind == "btree") {
            fixtures::MakeBtree(partial, {.keys = records, .valueSize = 24});
        } else {
            const DBTYPE type = kind == "recno"   ? DB_RECNO
                                : kind == "hash"  ? DB_HASH
                                : kind == "queue" ? DB_QUEUE
                                                  : DB_HEAP;
            fixtures::MakeKind(partial, {.type = type, .records = records, .valueSize = 24});
        }
        std::filesystem::rename(partial, path);
    }
    return path;
}
