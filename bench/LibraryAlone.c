/* The library alone at its best, the yardstick for the report at large sizes: the report's
 * library calls in the report's order (create, error callback, allocator, map size, open
 * read-only, statistics, record released, close), with the file mapped under the report's map
 * rule, and the 21 values printed. No worker, no checks, no pane. */
#include <db.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define STR_(x) #x
#define STR(x) STR_(x)

static void Complain(const DB_ENV* env, const char* prefix, const char* message) {
    (void)env;
    (void)prefix;
    fprintf(stderr, "%s\n", message);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: library_alone FILE\n");
        return 2;
    }
    void* library = dlopen("libdb-" STR(DB_VERSION_MAJOR) "." STR(DB_VERSION_MINOR) ".so",
                           RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int (*create)(DB**, DB_ENV*, u_int32_t);
    *(void**)&create = dlsym(library, "db_create");
    if (create == NULL) {
        fprintf(stderr, "no db_create\n");
        return 1;
    }
    /* The report's map rule (MapLimitPosix.cpp): 4 GiB in a 64-bit process, 256 MiB in a
     * 32-bit one. */
    const size_t mapSize = sizeof(void*) >= 8 ? (size_t)((uint64_t)1 << 32) : (size_t)256 << 20;

    DB* db = NULL;
    int code = create(&db, NULL, 0);
    if (code == 0) {
        db->set_errcall(db, Complain);
        code = db->set_alloc(db, malloc, realloc, free);
    }
    if (code == 0)
        code = db->dbenv->set_mp_mmapsize(db->dbenv, mapSize);
    if (code == 0)
        code = db->open(db, NULL, argv[1], NULL, DB_BTREE, DB_RDONLY, 0);
    DB_BTREE_STAT* s = NULL;
    if (code == 0)
        code = db->stat(db, NULL, &s, 0);
    if (code == 0) {
        printf("Opened: %s\n\n", argv[1]);
        const struct {
            const char* label;
            unsigned long long value;
        } lines[] = {
            {"magic", s->bt_magic},         {"version", s->bt_version},
            {"metaflags", s->bt_metaflags}, {"nkeys", s->bt_nkeys},
            {"ndata", s->bt_ndata},         {"pagecnt", s->bt_pagecnt},
            {"pagesize", s->bt_pagesize},   {"minkey", s->bt_minkey},
            {"re_len", s->bt_re_len},       {"re_pad", s->bt_re_pad},
            {"levels", s->bt_levels},       {"int_pg", s->bt_int_pg},
            {"leaf_pg", s->bt_leaf_pg},     {"dup_pg", s->bt_dup_pg},
            {"over_pg", s->bt_over_pg},     {"empty_pg", s->bt_empty_pg},
            {"free", s->bt_free},           {"int_pgfree", s->bt_int_pgfree},
            {"leaf_pgfree", s->bt_leaf_pgfree}, {"dup_pgfree", s->bt_dup_pgfree},
            {"over_pgfree", s->bt_over_pgfree},
        };
        for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
            printf("%-13s%llu\n", lines[i].label, lines[i].value);
        free(s);
    }
    if (db != NULL)
        db->close(db, 0);
    if (code != 0)
        fprintf(stderr, "failed: %d\n", code);
    return code == 0 ? 0 : 1;
}
