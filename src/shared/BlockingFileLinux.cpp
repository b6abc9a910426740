#include <filesystem>

#include "BlockingFile.h"
#include "Error.h"

// Opening a FIFO blocks until a writer comes.
void RefuseBlockingFile(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::status(path, ignored).type() == std::filesystem::file_type::fifo) {
        throw Error("Cannot open " + path + ": it is a named pipe (FIFO), not a database file");
    }
}
