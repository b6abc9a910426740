#include "KillerFiles.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "DbFixtures.h"

namespace killers {

namespace {

namespace fs = std::filesystem;

// Reads and writes the file's pages in the byte order of this machine, which made the file.
class Pages {
  public:
    // meta: the metadata page of the B-tree to damage (a named database's, or the file's own).
    explicit Pages(const fs::path& file, std::uint32_t meta = 0)
        : file_(file), bytes_(fixtures::ReadBytes(file)), meta_(meta) {
        pageSize_ = U32(20);         // the metadata page's page size
        root_ = U32(At(meta) + 88);  // the B-tree metadata's root page
    }
    void Save() const { fixtures::WriteBytes(file_, bytes_); }

    std::uint32_t Root() const { return root_; }
    int Level(std::uint32_t page) const {
        return static_cast<unsigned char>(bytes_[At(page) + 24]);
    }
    std::uint16_t Entries(std::uint32_t page) const { return U16(At(page) + 20); }
    void SetNext(std::uint32_t page, std::uint32_t next) { Put32(At(page) + 16, next); }
    void SetFreeList(std::uint32_t page) { Put32(28, page); }  // the metadata's free list
    void SetMinKey(std::uint32_t minKey) { Put32(At(meta_) + 76, minKey); }  // keys per page

    // An internal page's item: its offset in the index after the 26-byte header, then the
    // child's page number 4 bytes into the item.
    std::uint32_t Child(std::uint32_t page, int item) const { return U32(ItemAt(page, item) + 4); }
    void SetChild(std::uint32_t page, int item, std::uint32_t child) {
        Put32(ItemAt(page, item) + 4, child);
    }

  private:
    std::size_t At(std::uint32_t page) const { return std::size_t{page} * pageSize_; }
    std::size_t ItemAt(std::uint32_t page, int item) const {
        return At(page) + U16(At(page) + 26 + 2 * static_cast<std::size_t>(item));
    }
    std::uint32_t U32(std::size_t at) const {
        std::uint32_t v = 0;
        bytes_.copy(reinterpret_cast<char*>(&v), 4, at);
        return v;
    }
    std::uint16_t U16(std::size_t at) const {
        std::uint16_t v = 0;
        bytes_.copy(reinterpret_cast<char*>(&v), 2, at);
        return v;
    }
    void Put32(std::size_t at, std::uint32_t v) {
        bytes_.replace(at, 4, reinterpret_cast<char*>(&v), 4);
    }
    void Put16(std::size_t at, std::uint16_t v) {
        bytes_.replace(at, 2, reinterpret_cast<char*>(&v), 2);
    }

    fs::path file_;
    std::string bytes_;
    std::uint32_t meta_ = 0, pageSize_ = 0, root_ = 0;
};

// Four levels of small pages, so that there is room below the root for a cycle.
void MakeTall(const fs::path& file) {
    fixtures::MakeBtree(file, {.keys = 20000, .pageSize = 512});
}

// The free list's head is a page whose next is itself: the library counts it for ever.
void FreeListCycle(const fs::path& file) {
    fixtures::MakeBtree(file, {.keys = 300, .pageSize = 512});
    Pages pages(file);
    pages.SetFreeList(2);
    pages.SetNext(2, 2);
    pages.Save();
}

void RootRecursion(const fs::path& file) {
    MakeTall(file);
    Pages pages(file);
    pages.SetChild(pages.Root(), 0, pages.Root());
    pages.Save();
}

void DeepCycle(const fs::path& file) {
    MakeTall(file);
    Pages pages(file);
    const std::uint32_t below = pages.Child(pages.Root(), 1);
    if (pages.Level(below) < 2) {
        throw std::runtime_error("the tree is too low for a deep cycle");
    }
    pages.SetChild(below, pages.Entries(below) - 1, pages.Root());
    pages.Save();
}

// The library takes the B-tree's least number of keys per page from the metadata page unchecked,
// and every cursor it starts, the statistics call's too, divides by it: the processor traps
// whatever lies where in memory (a page's index read past the page faults only where nothing
// is mapped after the file).
void HeaderDamage(const fs::path& file) {
    fixtures::MakeBtree(file, {.keys = 300, .pageSize = 512});
    Pages pages(file);
    pages.SetMinKey(0);
    pages.Save();
}

}  // namespace

void NamedRootRecursion(const fs::path& file) {
    const fixtures::BtreeShape small = {.keys = 10, .pageSize = 512};
    fixtures::MakeNamedDatabases(file, {{"a_before", DB_BTREE, small},
                                        {"b_crash", DB_BTREE, {.keys = 20000, .pageSize = 512}},
                                        {"c_after", DB_BTREE, small}});
    Pages pages(file, fixtures::NamedMetaPage(file, "b_crash"));
    pages.SetChild(pages.Root(), 0, pages.Root());
    pages.Save();
}

const std::vector<KillerFile>& Table() {
    static const std::vector<KillerFile> table = {
#ifdef _WIN32
        {"free_list_cycle", FreeListCycle, true, ""},
        {"root_recursion", RootRecursion, false, "a stack overflow"},
        {"deep_cycle", DeepCycle, false, "a stack overflow"},
        {"header_damage", HeaderDamage, false, "a division by zero"},
#else
        {"free_list_cycle", FreeListCycle, true, ""},
        {"root_recursion", RootRecursion, false, "a segmentation fault"},
        {"deep_cycle", DeepCycle, false, "a segmentation fault"},
        {"header_damage", HeaderDamage, false, "an arithmetic error"},
#endif
    };
    return table;
}

}  // namespace killers
