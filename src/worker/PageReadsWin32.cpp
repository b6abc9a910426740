#include "PageReads.h"

// The library's reads on Windows go through its own file handles, which it does not let a
// program take over: nothing to do.
void ReadPagesFromMaps() {}
