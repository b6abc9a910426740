/* A Berkeley DB stand-in that lacks one export (chosen by LACKS_<name>) and forwards every
 * other one to the real library, loaded privately so that its symbols stay out of lookups on
 * this library's handle. */
#include <db.h>
#include <stddef.h>

#ifdef _WIN32
#include <windows.h>
static void* RealSymbol(const char* name) {
    static HMODULE real = NULL;
    if (real == NULL) {
        real = LoadLibraryA(REAL_DB_LIBRARY);
    }
    return real != NULL ? (void*)GetProcAddress(real, name) : NULL;
}
#define EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
static void* RealSymbol(const char* name) {
    static void* real = NULL;
    if (real == NULL) {
        real = dlopen(REAL_DB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    }
    return real != NULL ? dlsym(real, name) : NULL;
}
#define EXPORT __attribute__((visibility("default")))
#endif

/* NOLINTBEGIN(bugprone-macro-parentheses): params and args are lists in parentheses */
#define FORWARD(type, name, params, args)                       \
    EXPORT type name params {                                   \
        type(*real) params = (type(*) params)RealSymbol(#name); \
        return real args;                                       \
    }
/* NOLINTEND(bugprone-macro-parentheses) */

#ifndef LACKS_db_create
FORWARD(int, db_create, (DB * *db, DB_ENV* env, u_int32_t flags), (db, env, flags))
#endif
#ifndef LACKS_db_strerror
FORWARD(char*, db_strerror, (int code), (code))
#endif
#ifndef LACKS_db_env_create
FORWARD(int, db_env_create, (DB_ENV * *env, u_int32_t flags), (env, flags))
#endif
#ifndef LACKS_db_version
FORWARD(char*, db_version, (int* major, int* minor, int* patch), (major, minor, patch))
#endif
#ifndef LACKS_db_full_version
FORWARD(char*, db_full_version, (int* family, int* release, int* major, int* minor, int* patch),
        (family, release, major, minor, patch))
#endif
FORWARD(int, log_compare, (const DB_LSN* a, const DB_LSN* b), (a, b))
FORWARD(int, db_sequence_create, (DB_SEQUENCE * *seq, DB* db, u_int32_t flags), (seq, db, flags))
FORWARD(int, db_env_set_func_free, (void (*f)(void*)), (f))
FORWARD(int, db_env_set_func_malloc, (void* (*f)(size_t)), (f))
FORWARD(int, db_env_set_func_realloc, (void* (*f)(void*, size_t)), (f))
