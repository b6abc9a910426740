/* The library alone at its best, the yardstick for the report at large sizes: the report's
 * library calls in the report's order (create, error callback, allocator, map size, open
 * read-only of any kind, its type asked, statistics, record released, close), with the file
 * mapped under the report's map rule, and the 21 values printed (a hash database's line of its
 * kind and 17 values). With --named, the same for the file's own database and then,
 * after a cursor over its list of names, for each named database (opened of any kind, its type
 * asked), as the report of a file of named databases makes them. No worker, no checks, no pane. */
#include <db.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STR_(x) #x
#define STR(x) STR_(x)

static void Complain(const DB_ENV* env, const char* prefix, const char* message) {
    (void)env;
    (void)prefix;
    fprintf(stderr, "%s\n", message);
}

static int (*create)(DB**, DB_ENV*, u_int32_t);

/* The report's map rule (MapLimitLinux.cpp): 4 GiB in a 64-bit process, 256 MiB in a 32-bit
 * one. */
static size_t MapSize(void) {
    return sizeof(void*) >= 8 ? (size_t)((uint64_t)1 << 32) : (size_t)256 << 20;
}

static int Setup(DB** db) {
    int code = create(db, NULL, 0);
    if (code == 0) {
        (*db)->set_errcall(*db, Complain);
        code = (*db)->set_alloc(*db, malloc, realloc, free);
    }
    if (code == 0)
        code = (*db)->dbenv->set_mp_mmapsize((*db)->dbenv, MapSize());
    return code;
}

static int PrintStats(DB* db) {
    DB_BTREE_STAT* s = NULL;
    int code = db->stat(db, NULL, &s, 0);
    if (code == 0) {
        const struct {
            const char* label;
            unsigned long long value;
        } lines[] = {
            {"magic", s->bt_magic},
            {"version", s->bt_version},
            {"metaflags", s->bt_metaflags},
            {"nkeys", s->bt_nkeys},
            {"ndata", s->bt_ndata},
            {"pagecnt", s->bt_pagecnt},
            {"pagesize", s->bt_pagesize},
            {"minkey", s->bt_minkey},
            {"re_len", s->bt_re_len},
            {"re_pad", s->bt_re_pad},
            {"levels", s->bt_levels},
            {"int_pg", s->bt_int_pg},
            {"leaf_pg", s->bt_leaf_pg},
            {"dup_pg", s->bt_dup_pg},
            {"over_pg", s->bt_over_pg},
            {"empty_pg", s->bt_empty_pg},
            {"free", s->bt_free},
            {"int_pgfree", s->bt_int_pgfree},
            {"leaf_pgfree", s->bt_leaf_pgfree},
            {"dup_pgfree", s->bt_dup_pgfree},
            {"over_pgfree", s->bt_over_pgfree},
        };
        for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
            printf("%-13s%llu\n", lines[i].label, lines[i].value);
        free(s);
    }
    return code;
}

static int PrintHashStats(DB* db) {
    DB_HASH_STAT* s = NULL;
    int code = db->stat(db, NULL, &s, 0);
    if (code == 0) {
        const struct {
            const char* label;
            unsigned long long value;
        } lines[] = {
            {"magic", s->hash_magic},         {"version", s->hash_version},
            {"metaflags", s->hash_metaflags}, {"nkeys", s->hash_nkeys},
            {"ndata", s->hash_ndata},         {"pagecnt", s->hash_pagecnt},
            {"pagesize", s->hash_pagesize},   {"ffactor", s->hash_ffactor},
            {"buckets", s->hash_buckets},     {"free", s->hash_free},
            {"bfree", s->hash_bfree},         {"bigpages", s->hash_bigpages},
            {"big_bfree", s->hash_big_bfree}, {"overflows", s->hash_overflows},
            {"ovfl_free", s->hash_ovfl_free}, {"dup", s->hash_dup},
            {"dup_free", s->hash_dup_free},
        };
        printf("This is a Berkeley DB hash database.\n");
        for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
            printf("%-13s%llu\n", lines[i].label, lines[i].value);
        free(s);
    }
    return code;
}

/* One named database: its heading, then its statistics, its kind or the library's error. */
static void ReportNamed(const char* path, const char* name) {
    printf("\nDatabase: %s\n\n", name);
    DB* db = NULL;
    DBTYPE type = DB_UNKNOWN;
    int code = Setup(&db);
    if (code == 0)
        code = db->open(db, NULL, path, name, DB_UNKNOWN, DB_RDONLY, 0);
    if (code == 0)
        code = db->get_type(db, &type);
    if (code == 0 && type != DB_BTREE)
        printf("It is a database of type %d, not a B-tree.\n", (int)type);
    else if (code == 0)
        code = PrintStats(db);
    if (code != 0)
        printf("Error #%d\n", code);
    if (db != NULL)
        db->close(db, 0);
}

/* The names from the list, each a NUL-terminated copy. */
static char** ReadNames(DB* master, size_t* count) {
    DBC* cursor = NULL;
    char** names = NULL;
    size_t n = 0, room = 0;
    if (master->cursor(master, NULL, &cursor, 0) != 0)
        return NULL;
    DBT key, data;
    memset(&key, 0, sizeof key);
    memset(&data, 0, sizeof data);
    key.flags = DB_DBT_REALLOC;
    data.flags = DB_DBT_PARTIAL;
    while (cursor->get(cursor, &key, &data, DB_NEXT) == 0) {
        if (n == room) {
            room = room ? 2 * room : 64;
            names = realloc(names, room * sizeof *names);
        }
        names[n] = malloc(key.size + 1);
        memcpy(names[n], key.data, key.size);
        names[n][key.size] = '\0';
        ++n;
    }
    free(key.data);
    cursor->close(cursor);
    *count = n;
    return names;
}

int main(int argc, char** argv) {
    const int named = argc == 3 && strcmp(argv[1], "--named") == 0;
    if (argc != 2 && !named) {
        fprintf(stderr, "usage: library_alone [--named] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    void* library = dlopen("libdb-" STR(DB_VERSION_MAJOR) "." STR(DB_VERSION_MINOR) ".so",
                           RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    *(void**)&create = dlsym(library, "db_create");
    if (create == NULL) {
        fprintf(stderr, "no db_create\n");
        return 1;
    }

    DB* db = NULL;
    int code = Setup(&db);
    DBTYPE type = DB_UNKNOWN;
    if (code == 0)
        code = db->open(db, NULL, path, NULL, DB_UNKNOWN, DB_RDONLY, 0);
    if (code == 0)
        code = db->get_type(db, &type);
    if (code == 0) {
        printf("Opened: %s\n\n", path);
        code = type == DB_HASH ? PrintHashStats(db) : PrintStats(db);
    }
    size_t count = 0;
    char** names = NULL;
    if (code == 0 && named)
        names = ReadNames(db, &count);
    if (db != NULL)
        db->close(db, 0);
    for (size_t i = 0; i < count; ++i) {
        ReportNamed(path, names[i]);
        free(names[i]);
    }
    free(names);
    if (code != 0)
        fprintf(stderr, "failed: %d\n", code);
    return code == 0 ? 0 : 1;
}
