#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// B-tree files on which the library itself crashes or never returns, made from sound files
// through the library and then damaged the way real files are: a child pointer of an internal
// page that points back up the tree, a page header that claims more items than its page holds.
namespace killers {

struct KillerFile {
    std::string name;
    void (*make)(const std::filesystem::path& file);
    bool loops;         // the library never returns on it (else it crashes)
    std::string crash;  // how the library crashes on it on Linux, as the box names it
};
inline void PrintTo(const KillerFile& killer, std::ostream* os) {
    *os << killer.name;
}

// The table: root_cycle (the root's last child is the root: the library walks for ever),
// root_recursion (its first child: the library recurses until its stack is gone), deep_cycle (a
// page two levels down points at the root), header_damage (a leaf page claims 65535 items, and
// the library reads past the file's end in its map).
const std::vector<KillerFile>& Table();

}  // namespace killers
