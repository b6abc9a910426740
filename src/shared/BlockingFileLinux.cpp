/*
 * Refuses a path that names a FIFO by throwing Error, asking either the installed answer function
 * or the file system, without opening the path.
 */
#include <filesystem>

#include "BlockingFile.h"
#include "Error.h"

namespace {

bool (*namedPipeAnswer)(const std::string&) = nullptr;

bool IsNamedPipe(const std::string& path) {
    if (namedPipeAnswer != nullptr) {
        return namedPipeAnswer(path);
    }
    // A failed status call does not throw; its type is not fifo, so the path passes.
    std::error_code ignored;
    return std::filesystem::status(path, ignored).type() == std::filesystem::file_type::fifo;
}

}  // namespace

void AnswerNamedPipesFrom(bool (*isNamedPipe)(const std::string& path)) {
    namedPipeAnswer = isNamedPipe;
}

// Opening a FIFO blocks until a writer comes.
void RefuseBlockingFile(const std::string& path) {
    if (IsNamedPipe(path)) {
        throw Error("Cannot open " + path + ": it is a named pipe (FIFO), not a database file");
    }
}
