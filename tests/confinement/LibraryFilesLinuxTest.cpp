// The library's file calls answered from the files the worker holds, through the real library
// in a child: an existing file opened only for reading, any other path missing, a file it makes
// anonymous, a removal refused; its folder read as it is read unconfined.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ConfineLinux.h"
#include "DbFixtures.h"
#include "DbLoader.h"
#include "InChild.h"
#include "LibraryCalls.h"
#include "Policy.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

// The files of a row: the report's file and a folder, held; a file beside them, not held; a
// path held whose open failed before; a path nothing is at.
struct Paths {
    fs::path file, folder, beside, refused, made;
};

std::vector<HeldFile> held;

const HeldFile* FindHeld(std::string_view path) {
    for (const HeldFile& file : held) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

bool ListNothing(const char*, std::vector<std::string>&) {
    return false;
}

void* Symbol(const char* name) {
    return DbLoader::Symbol(db_h::DbLibHandle, name);
}

HeldFile Hold(const fs::path& path) {
    HeldFile file{path.string()};
    file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    file.openError = file.fd < 0 ? errno : 0;
    file.statError = stat(path.c_str(), &file.facts) != 0 ? errno : 0;
    return file;
}

// What the row's act says, in a child whose library's file calls are answered from the
// paths' held files (or, unanswered, as the library makes them itself).
std::string InAnsweredChild(const Paths& paths, bool answered,
                            const std::function<std::string(const Paths&)>& act) {
    const ChildEnd end = InChild([&](int said) {
        static AnonymousFiles files(kWorkerLimits.anonymousFiles);
        held = {Hold(paths.file), Hold(paths.folder)};
        HeldFile refused{paths.refused.string()};
        refused.openError = EACCES;
        held.push_back(refused);
        if (answered) {
            AnswerLibraryFileCalls(Symbol, HeldFiles{FindHeld, ListNothing}, files);
        }
        const std::string done = act(paths);
        Say(said, done + "; " + std::to_string(files.Left()) + " anonymous left");
    });
    EXPECT_TRUE(end.exited && end.code == 0) << "signal " << end.signal << ", exit " << end.code;
    return end.said;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct FileCallCase {
    std::string description;
    std::function<std::string(const Paths&)> act;
    std::string said;
};

void PrintTo(const FileCallCase& c, std::ostream* os) {
    *os << c.description;
}

class LibraryFilesTest : public ::testing::TestWithParam<FileCallCase> {
  protected:
    static void SetUpTestSuite() { db_h::LoadDbLibrary(); }
    void SetUp() override {
        // Past the verifier's cache, which then takes its three temporary files.
        fixtures::MakeBtree(paths_.file, {.keys = 20000, .pageSize = 512});
        fixtures::MakeBtree(paths_.beside, {.keys = 30});
        fs::create_directory(paths_.folder);
    }
    const fixtures::TempDir dir_;
    const Paths paths_{dir_ / "held.db", dir_ / "folder", dir_ / "beside.db", dir_ / "refused.db",
                       dir_ / "made.db"};
};

TEST_P(LibraryFilesTest, AnsweredFromTheFilesHeldAndChangingNoFile) {
    const std::string file = Contents(paths_.file), beside = Contents(paths_.beside);
    EXPECT_EQ(InAnsweredChild(paths_, true, GetParam().act), GetParam().said);
    EXPECT_EQ(Contents(paths_.file), file);
    EXPECT_EQ(Contents(paths_.beside), beside);
    EXPECT_FALSE(fs::exists(paths_.made));
    EXPECT_FALSE(fs::exists(paths_.refused));
    EXPECT_FALSE(fs::exists(kAnonymousFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LibraryFilesTest,
    ::testing::ValuesIn(std::vector<FileCallCase>{
        {"a_held_file_is_read_whole", [](const Paths& p) { return Keys(p.file); },
         "open 0, 20000 keys, close 0; 3 anonymous left"},
        // The record is kept in the cache; the write of its page is refused (EBADF).
        {"a_held_file_opened_to_write_is_read_only",
         [](const Paths& p) { return OpenPutClose(p.file, 0); },
         "open 0, put 0, close 9; 3 anonymous left"},
        {"a_file_not_held_is_missing", [](const Paths& p) { return Keys(p.beside); },
         "open 2, close 0; 3 anonymous left"},
        {"a_file_refused_before_is_refused_again", [](const Paths& p) { return Keys(p.refused); },
         "open 13, close 0; 3 anonymous left"},
        // Its file made under a name of its own is an anonymous one, which it then cannot
        // find by that name.
        {"a_file_made_by_name_is_missing",
         [](const Paths& p) { return OpenPutClose(p.made, DB_CREATE); },
         "open 2, close 0; 2 anonymous left"},
        // The verifier's temporary files, in the folder that exists for the library alone.
        {"the_verifiers_files_are_anonymous",
         [](const Paths& p) {
             DB* db = nullptr;
             if (db_h::db_create(&db, nullptr, 0) != 0) {
                 return std::string("no handle");
             }
             const int folder = db->dbenv->set_tmp_dir(db->dbenv, kAnonymousFolder);
             return "folder " + std::to_string(folder) + ", verify " +
                    std::to_string(db->verify(db, p.file.c_str(), nullptr, nullptr, 0));
         },
         "folder 0, verify 0; 0 anonymous left"},
        {"a_file_is_removed_only_if_anonymous",
         [](const Paths& p) {
             DB* db = nullptr;
             return db_h::db_create(&db, nullptr, 0) != 0
                        ? std::string("no handle")
                        : "remove " + std::to_string(db->remove(db, p.file.c_str(), nullptr, 0));
         },
         // The library takes the refusal's -1 for the error itself.
         "remove -1; 3 anonymous left"},
    }),
    [](const auto& info) { return info.param.description; });

// A folder named as the file is handed by its descriptor, and the library's read of it fails
// as it does when the library opens the folder itself.
TEST(LibraryFolderTest, AHeldFolderFailsAsItDoesUnanswered) {
    db_h::LoadDbLibrary();
    const fixtures::TempDir dir;
    const Paths paths{dir / "held.db", dir / "folder", dir / "beside.db", dir / "refused.db",
                      dir / "made.db"};
    fixtures::MakeBtree(paths.file, {.keys = 20});
    fs::create_directory(paths.folder);
    const auto folder = [](const Paths& p) { return Keys(p.folder); };
    const std::string unanswered = InAnsweredChild(paths, false, folder);
    EXPECT_NE(unanswered.rfind("open 0", 0), 0u) << unanswered;
    EXPECT_EQ(InAnsweredChild(paths, true, folder), unanswered);
}

}  // namespace
