#pragma once

// Has the loaded library read the pages of a file that it does not map itself (a hash
// database, which it never maps, or a file written in the other byte order) by copying them
// from a read-only map of the file instead of one system call per page; its bytes are the
// same. Does nothing where the library lacks the hooks or the system is not served so.
void ReadPagesFromMaps();
