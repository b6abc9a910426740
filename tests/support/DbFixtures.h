#pragma once

#include <db.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Database files made through the loaded library, for the tests to inspect.
namespace fixtures {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct BtreeShape {
    int keys = 100;
    int dupsPerKey = 1;                          // more than 1 makes a duplicates database
    std::size_t valueSize = 16;                  // large values go to overflow pages
    std::uint32_t pageSize = 0;                  // 0: the library's default
    double eraseFrom = 0, eraseTo = 0;           // erase this fraction of the keys, e.g. 0.2 to 0.8
    bool keepEmptyPages = false;                 // no reverse splits: erased pages stay in the tree
    std::vector<std::string> subDatabases = {};  // when given, one B-tree of the shape in each
};

// A shape as a named test row, with the flags its metadata page carries: 0x1 duplicates,
// 0x20 sub-databases.
struct NamedShape {
    std::string name;
    BtreeShape shape;
    std::uint64_t metaflags = 0;
};
inline void PrintTo(const NamedShape& c, std::ostream* os) {
    *os << c.name;
}

// Every kind of page and tree the tests look at: few and many keys, duplicates, overflow
// items, freed and kept-empty pages, the smallest and largest page sizes, sub-databases.
std::vector<NamedShape> StandardShapes();

void MakeBtree(const fs::path& file, const BtreeShape& shape);

// Fields of a B-tree's metadata page that the statistics copy without looking at them.
struct BtreeMeta {
    std::uint32_t minkey, reLen, rePad;
};
// Overwrites them in a file that MakeBtree made with one database and the defaults.
void EditBtreeMeta(const fs::path& file, const BtreeMeta& meta);

// One named database of a file: a B-tree of the shape, or a database of another access method
// with that many records.
struct NamedDatabase {
    std::string name;
    DBTYPE type = DB_BTREE;
    BtreeShape shape = {};
    int records = 20;
};

// A database encrypted with the password (AES), through the library's own encryption; lorder
// as for MakeDatabase, pageSize 0 the library's default (which follows the file system's).
void MakeEncryptedDatabase(const fs::path& file, DBTYPE type, int records,
                           const std::string& password, int lorder = 0, std::uint32_t pageSize = 0);

// A file of named databases, made in the order given; encrypted with the password (AES) when it
// is not empty.
void MakeNamedDatabases(const fs::path& file, const std::vector<NamedDatabase>& databases,
                        const std::string& password = {});

// The page number of a named database's metadata page, from the file's list of names.
std::uint32_t NamedMetaPage(const fs::path& file, const std::string& name);

// The statistics lines of a database as the library gives them when called directly, as the
// report shows them (Statistics.h): of the named database, or of the file's own when name is
// empty.
// Raises std::runtime_error when the library refuses. The password, when not empty, is given
// to the library before the open.
std::vector<std::string> LibraryStatLines(const fs::path& file, const std::string& name,
                                          const std::string& password = {});

// A database of an access method other than the B-tree, with its own settings.
struct KindShape {
    DBTYPE type = DB_HASH;
    int records = 100;
    int dupsPerKey = 1;            // hash: more than 1 makes a duplicates database
    std::size_t valueSize = 32;    // large values go to overflow pages; a queue's are its length
    int lorder = 0;                // 4321 big-endian, 1234 little-endian, 0 the machine's
    std::uint32_t reLen = 0;       // recno: fixed-length records of this length
    std::uint32_t extentSize = 0;  // queue: pages per extent file
    std::uint32_t pageSize = 0;    // 0: the library's default
    int eraseEvery = 0;            // erase every n-th record once all are in
};
void MakeKind(const fs::path& file, const KindShape& shape);

// A database of another access method; lorder 4321 writes it big-endian, 1234 little-endian.
void MakeDatabase(const fs::path& file, DBTYPE type, int records, int lorder = 0);

std::string ReadBytes(const fs::path& file);
std::string RandomBytes(std::size_t size, unsigned seed);

// The message the report raises for a library result code.
std::string LibraryMessage(int code);

// The ten entry-point variables, in the order they are resolved.
std::array<void*, 10> EntryPoints();
void WriteBytes(const fs::path& file, const std::string& bytes);

#ifndef _WIN32
// What the library's own utility prints for the file's B-tree statistics, by description; of
// the named database when one is given.
// With -P PASSWORD when the password is not empty.
std::vector<std::pair<std::string, std::string>> UtilityStats(const fs::path& file,
                                                              const std::string& name = {},
                                                              const std::string& password = {});
#endif

// The test process's peak memory so far, in MiB.
double PeakMemoryMiB();

// How long a loop was held, told apart from how long the machine kept this thread waiting:
// each lap's wall time and the processor time this thread used in it. A step that works too
// long shows in both; a step that waits shows in the wall time only; a busy machine that runs
// other tests shows in the wall time only, and by more than a step's bound.
// The processor time the calling thread has used so far.
std::chrono::nanoseconds ThreadBusyTime();

class HeldClock {
  public:
    HeldClock() { Restart(); }
    void Restart();
    // The time since the last Restart or Lap counts for the longest; the next lap starts now.
    void Lap();
    // A lap measured elsewhere: its wall time and this thread's processor time in it.
    void Count(std::chrono::nanoseconds wall, std::chrono::nanoseconds busy);
    std::chrono::nanoseconds longestWall{}, longestBusy{};
    // The processor time of each lap in which this thread worked, in order.
    std::vector<std::chrono::nanoseconds> workedLaps;
    // Of those laps, the processor time that this share of them stayed within (0.9: the 90th
    // percentile); zero when the thread never worked.
    std::chrono::nanoseconds WorkedWithin(double share) const;

    // Empty when every lap stayed within a step's bounds, generous on a loaded machine: 250 ms
    // of this thread's work, 1.5 s of wall time (a step that waits); else what went past.
    std::string Overrun() const;
    // "W ms (B ms busy)", for the measurements a test prints.
    std::string Longest() const;

  private:
    std::chrono::steady_clock::time_point wall_;
    std::chrono::nanoseconds busy_{};
};

// A failed report's details without the last line when it only names the confinement layers
// this kernel lacks (a kernel without Landlock names it in every failure), so that what the tests
// compare is the same on every kernel. A test that pretends an older kernel sees the line.
std::string DetailsOnAnyKernel(const std::string& details);

}  // namespace fixtures
