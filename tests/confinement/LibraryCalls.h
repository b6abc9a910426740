#pragma once

// What the library does with a file, each call's result in words: the tests of the library's
// file calls and of the worker's layers make these calls through the real library.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db_h.h"

// The library's open of a database, its put of a record and its close, each result.
inline std::string OpenPutClose(const std::filesystem::path& path, std::uint32_t flags) {
    DB* db = nullptr;
    if (db_h::db_create(&db, nullptr, 0) != 0) {
        return "no handle";
    }
    const int opened = db->open(db, nullptr, path.c_str(), nullptr, DB_BTREE, flags, 0600);
    std::string said = "open " + std::to_string(opened);
    if (opened == 0) {
        std::string key = "written", value = "by the worker";
        DBT k{};
        k.data = key.data();
        k.size = static_cast<std::uint32_t>(key.size());
        DBT v{};
        v.data = value.data();
        v.size = static_cast<std::uint32_t>(value.size());
        said += ", put " + std::to_string(db->put(db, nullptr, &k, &v, 0));
    }
    return said + ", close " + std::to_string(db->close(db, 0));
}

inline std::string Keys(const std::filesystem::path& path) {
    DB* db = nullptr;
    if (db_h::db_create(&db, nullptr, 0) != 0) {
        return "no handle";
    }
    const int opened = db->open(db, nullptr, path.c_str(), nullptr, DB_UNKNOWN, DB_RDONLY, 0);
    std::string said = "open " + std::to_string(opened);
    DB_BTREE_STAT* stat = nullptr;
    if (opened == 0 && db->stat(db, nullptr, &stat, 0) == 0) {
        said += ", " + std::to_string(stat->bt_nkeys) + " keys";
        std::free(stat);
    }
    return said + ", close " + std::to_string(db->close(db, 0));
}
