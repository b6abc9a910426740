/*
 * Reads into a buffer of the full size, then cuts it to what arrived.
 */
#include <algorithm>
#include <fstream>

#include "HandedFiles.h"

std::string ReadFileStart(const std::string& path, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    // A short read fails the stream, but gcount still counts: 10 bytes of 16 asked leave 10.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}
