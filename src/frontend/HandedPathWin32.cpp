/*
 * Leaves the whole conversion to AbsolutePath and adds no step.
 */
#include "HandedPath.h"

#include "FileIdentity.h"

std::string HandedPath(const std::string& path) {
    return AbsolutePath(path);
}
