/*
 * Turns a library type code into a phrase for messages; DB_BTREE has no case, so it gets the empty
 * string like an unknown code.
 */
#include "KindNames.h"

#include <db.h>

std::string KindPhrase(int type) {
    const char* name = nullptr;
    switch (type) {
        case DB_HASH:
            name = "hash";
            break;
        case DB_RECNO:
            name = "recno";
            break;
        case DB_QUEUE:
            name = "queue";
            break;
        case DB_HEAP:
            name = "heap";
            break;
        default:
            return {};
    }
    return std::string("a Berkeley DB ") + name + " database";
}
