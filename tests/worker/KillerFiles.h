#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// B-tree files on which the library itself crashes or never returns, made from sound files
// through the library and then damaged the way real files are: a page pointer that points back
// where the walk came from, a zero where the metadata page keeps the least number of keys a
// page holds.
namespace killers {

struct KillerFile {
    std::string name;
    void (*make)(const std::filesystem::path& file);
    bool loops;         // the library never returns on it (else it crashes)
    std::string crash;  // how the library crashes on it on this system, as the box names it
};
inline void PrintTo(const KillerFile& killer, std::ostream* os) {
    *os << killer.name;
}

// The table: free_list_cycle (the free list's first page is its own next: the library counts
// for ever), root_recursion (the root's first child is the root: the library recurses until its
// stack is gone), deep_cycle (a page two levels down points at the root), header_damage (the
// metadata page's least number of keys per page is 0: the library divides by it).
const std::vector<KillerFile>& Table();

// A file of named databases whose second, "b_crash", has the root_recursion damage; the first,
// "a_before", and the last, "c_after", are sound.
void NamedRootRecursion(const std::filesystem::path& file);

}  // namespace killers
