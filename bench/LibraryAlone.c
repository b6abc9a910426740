/* The library alone at its best, the yardstick for the report at large sizes: the report's
 * library calls in the report's order (create, error callback, allocator, map size, open
 * read-only of any kind, its type asked, statistics, record released, close), with the file
 * mapped under the report's map rule, and the 21 values printed (a hash database's line of its
 * kind and 17 values). With --named, the same for the file's own database and then,
 * after a cursor over its list of names, for each named database (opened of any kind, its type
 * asked), as the report of a file of named databases makes them. No worker, no checks, no pane. */
#include <db.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define STR_(x) #x
#define STR(x) STR_(x)

static void Complain(const DB_ENV* env, const char* prefix, const char* message) {
    (void)env;
    (void)prefix;
    fprintf(stderr, "%s\n", message);
}

static int (*create)(DB**, DB_ENV*, u_int32_t);

/* How the library reads the file (--mode NAME, "map" by default):
 *   map         the library maps the file itself (the map size below), as the report did;
 *   cache       no map: each page read into the library's cache (256 KiB) with pread;
 *   cache-big   the same with a cache of 64 MiB;
 *   hook        the cache fed by a read hook that copies each page from a map of our own;
 *   hook-populate, hook-willneed, hook-sequential, hook-huge
 *               the same with the map made with MAP_POPULATE or advised (MADV_WILLNEED,
 *               MADV_SEQUENTIAL, MADV_HUGEPAGE);
 *   hook-chunk  the hook reads 1 MiB at a time into a buffer and copies the pages from it;
 *   hook-chunk-<KiB>Kx<n>  the same with n buffers of that size, the oldest read again;
 *   filemap, filemap-populate
 *               the library's map made by us through its map hook (db_env_set_func_file_map),
 *               plain or with MAP_POPULATE.
 * Any mode but map may end in @<KiB>K: the library's cache of that size instead of 256 KiB. */
enum Mode { kMap, kCache, kCacheBig, kHook, kFileMap };
static enum Mode mode = kMap;
static int mapFlags = 0; /* extra mmap flags of our own maps */
static int advice = -1;  /* madvise of our own maps */
static int chunked = 0;
static unsigned cacheKiB = 0; /* @<KiB>K: the cache's size, 0 for the library's own */

struct Mapped {
    int fd;
    char* bytes;
    size_t size;
};
static struct Mapped maps[16];
static int mapCount = 0;

/* hook-chunk: up to kChunks buffers of chunkSize bytes, each the file's bytes at a multiple of
 * its size, the one used longest ago read again. */
enum { kChunks = 16 };
static struct {
    char* bytes;
    int fd;
    off_t at;
    size_t length;
    unsigned long used;
} chunks[kChunks];
static int chunkCount = 1;
static size_t chunkSize = 1 << 20;
static unsigned long useCount = 0;
static char* MapWhole(int fd, size_t* size) {
    struct stat facts;
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size == 0)
        return NULL;
    *size = (size_t)facts.st_size;
    void* bytes = mmap(NULL, *size, PROT_READ, MAP_PRIVATE | mapFlags, fd, 0);
    if (bytes == MAP_FAILED)
        return NULL;
    if (advice >= 0)
        madvise(bytes, *size, advice);
    return bytes;
}

static ssize_t HookRead(int fd, void* buffer, size_t length, off_t offset) {
    if (chunked) {
        int best = 0;
        for (int i = 0; i < chunkCount; ++i) {
            if (chunks[i].bytes != NULL && chunks[i].fd == fd && offset >= chunks[i].at &&
                (size_t)(offset - chunks[i].at) + length <= chunks[i].length) {
                chunks[i].used = ++useCount;
                memcpy(buffer, chunks[i].bytes + (offset - chunks[i].at), length);
                return (ssize_t)length;
            }
            if (chunks[i].used < chunks[best].used)
                best = i;
        }
        if (length > chunkSize)
            return pread(fd, buffer, length, offset);
        if (chunks[best].bytes == NULL)
            chunks[best].bytes = malloc(chunkSize);
        chunks[best].fd = fd;
        chunks[best].at = offset - offset % (off_t)chunkSize;
        chunks[best].used = ++useCount;
        const ssize_t n = pread(fd, chunks[best].bytes, chunkSize, chunks[best].at);
        chunks[best].length = n > 0 ? (size_t)n : 0;
        if ((size_t)(offset - chunks[best].at) + length > chunks[best].length)
            return pread(fd, buffer, length, offset);
        memcpy(buffer, chunks[best].bytes + (offset - chunks[best].at), length);
        return (ssize_t)length;
    }
    struct Mapped* m = NULL;
    for (int i = 0; i < mapCount; ++i)
        if (maps[i].fd == fd)
            m = &maps[i];
    if (m == NULL && offset > 0 && mapCount < 16) {
        m = &maps[mapCount++];
        m->fd = fd;
        m->bytes = MapWhole(fd, &m->size);
    }
    if (m != NULL && m->bytes != NULL && offset >= 0 && (size_t)offset + length <= m->size) {
        memcpy(buffer, m->bytes + offset, length);
        return (ssize_t)length;
    }
    return pread(fd, buffer, length, offset);
}

static int HookClose(int fd) {
    for (int i = 0; i < mapCount; ++i)
        if (maps[i].fd == fd) {
            if (maps[i].bytes != NULL)
                munmap(maps[i].bytes, maps[i].size);
            maps[i] = maps[--mapCount];
            break;
        }
    for (int i = 0; i < chunkCount; ++i)
        if (chunks[i].fd == fd)
            chunks[i].length = 0;
    return close(fd);
}

static int FileMap(DB_ENV* env, char* path, size_t length, int readOnly, void** address) {
    (void)env;
    const int fd = open(path, readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0)
        return errno;
    void* bytes = mmap(NULL, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                       MAP_SHARED | mapFlags, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED)
        return errno;
    if (advice >= 0)
        madvise(bytes, length, advice);
    /* The unmap gets the address alone: the length goes in front of nothing, so keep it. */
    for (int i = 0; i < 16; ++i)
        if (maps[i].bytes == NULL) {
            maps[i].bytes = bytes;
            maps[i].size = length;
            break;
        }
    *address = bytes;
    return 0;
}

static int FileUnmap(DB_ENV* env, void* address) {
    (void)env;
    for (int i = 0; i < 16; ++i)
        if (maps[i].bytes == address) {
            munmap(address, maps[i].size);
            maps[i].bytes = NULL;
            return 0;
        }
    return EINVAL;
}

static int SetMode(void* library, const char* name) {
    if (strcmp(name, "map") == 0)
        mode = kMap;
    else if (strcmp(name, "cache") == 0)
        mode = kCache;
    else if (strcmp(name, "cache-big") == 0)
        mode = kCacheBig;
    else if (strncmp(name, "hook", 4) == 0) {
        mode = kHook;
        if (strcmp(name, "hook-populate") == 0)
            mapFlags = MAP_POPULATE;
        else if (strcmp(name, "hook-willneed") == 0)
            advice = MADV_WILLNEED;
        else if (strcmp(name, "hook-sequential") == 0)
            advice = MADV_SEQUENTIAL;
        else if (strcmp(name, "hook-huge") == 0)
            advice = MADV_HUGEPAGE;
        else if (strcmp(name, "hook-chunk") == 0)
            chunked = 1;
        else if (sscanf(name, "hook-chunk-%zuKx%d", &chunkSize, &chunkCount) == 2 &&
                 chunkCount >= 1 && chunkCount <= kChunks && chunkSize > 0) {
            chunkSize <<= 10;
            chunked = 1;
        } else if (strcmp(name, "hook") != 0)
            return 1;
        int (*setRead)(ssize_t(*)(int, void*, size_t, off_t));
        int (*setClose)(int (*)(int));
        *(void**)&setRead = dlsym(library, "db_env_set_func_pread");
        *(void**)&setClose = dlsym(library, "db_env_set_func_close");
        setClose(HookClose);
        setRead(HookRead);
    } else if (strncmp(name, "filemap", 7) == 0) {
        mode = kFileMap;
        if (strcmp(name, "filemap-populate") == 0)
            mapFlags = MAP_POPULATE;
        else if (strcmp(name, "filemap") != 0)
            return 1;
        int (*setMap)(int (*)(DB_ENV*, char*, size_t, int, void**), int (*)(DB_ENV*, void*));
        *(void**)&setMap = dlsym(library, "db_env_set_func_file_map");
        setMap(FileMap, FileUnmap);
    } else
        return 1;
    return 0;
}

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
    /* Without a map size the library would still map a file under 10 MiB. */
    if (code == 0 && (mode == kMap || mode == kFileMap))
        code = (*db)->dbenv->set_mp_mmapsize((*db)->dbenv, MapSize());
    else if (code == 0)
        code = (*db)->dbenv->set_flags((*db)->dbenv, DB_NOMMAP, 1);
    if (code == 0 && mode == kCacheBig)
        code = (*db)->dbenv->set_cachesize((*db)->dbenv, 0, 64 << 20, 1);
    else if (code == 0 && cacheKiB > 0)
        code = (*db)->dbenv->set_cachesize((*db)->dbenv, 0, cacheKiB << 10, 1);
    return code;
}

static int PrintOtherStats(DB* db, DBTYPE type) {
    /* Queue and heap: their records' counts; enough for the walk to be the same. */
    void* s = NULL;
    int code = db->stat(db, NULL, &s, 0);
    if (code == 0) {
        if (type == DB_QUEUE) {
            const DB_QUEUE_STAT* q = s;
            printf("nkeys        %lu\nndata        %lu\npages        %lu\n",
                   (unsigned long)q->qs_nkeys, (unsigned long)q->qs_ndata,
                   (unsigned long)q->qs_pages);
        } else {
            const DB_HEAP_STAT* h = s;
            printf("nrecs        %lu\npagecnt      %lu\n", (unsigned long)h->heap_nrecs,
                   (unsigned long)h->heap_pagecnt);
        }
        free(s);
    }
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
    const char* modeName = "map";
    if (argc >= 4 && strcmp(argv[1], "--mode") == 0) {
        modeName = argv[2];
        argv += 2;
        argc -= 2;
    }
    const int named = argc == 3 && strcmp(argv[1], "--named") == 0;
    if (argc != 2 && !named) {
        fprintf(stderr, "usage: library_alone [--mode MODE] [--named] FILE\n");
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
    char modeText[64];
    snprintf(modeText, sizeof modeText, "%s", modeName);
    char* at = strchr(modeText, '@');
    if (at != NULL) {
        *at = '\0';
        if (sscanf(at + 1, "%uK", &cacheKiB) != 1 || cacheKiB == 0) {
            fprintf(stderr, "no cache size %s\n", at + 1);
            return 2;
        }
        modeName = modeText;
    }
    if (SetMode(library, modeName) != 0) {
        fprintf(stderr, "no read mode %s\n", modeName);
        return 2;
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
        if (type == DB_HASH)
            code = PrintHashStats(db);
        else if (type == DB_QUEUE || type == DB_HEAP)
            code = PrintOtherStats(db, type);
        else
            code = PrintStats(db);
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
