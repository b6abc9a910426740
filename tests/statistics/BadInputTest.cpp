// Files people open without having written them. Each row runs in a child process with a time
// limit, as the user it names, and is followed there by a good file: the program must refuse
// with the library's reason (or report), stay usable, and leave the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "ChildReport.h"
#include "DbFixtures.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// One row of the matrix: a way to make a file and what the report of it must come to. code picks
// the branch of the test: 0 expects a report, anything else a refusal, and details is then
// compared only for the refusal.
struct BadInput {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // the path to open
    int code;             // the library's result code; 0: a full report is expected
    std::string details;  // a line the library's own diagnostics must hold; empty: none at all
    int paneLines = 0;    // what stays in the pane; for a report, 0 stands for its 23 lines
    // Root is not held back by permission bits, so a row that depends on them has to run its child
    // as another user.
    bool unprivileged = false;
};

// Neither 0 nor a positive errno value, so the test can tell this row apart and build the
// program's own message instead of asking for the library's text.
constexpr int kFifo = -1;  // refused before the library is called

// Returns the path so that a row can make its file and hand it back in one expression.
fs::path Write(const TempDir& d, const std::string& name, const std::string& bytes) {
    fixtures::WriteBytes(d / name, bytes);
    return d / name;
}

// The tree is built on disk and read back, so the whole file stays in the directory beside the
// spoiled copy that the row writes under another name.
std::string Btree(const fs::path& file, const fixtures::BtreeShape& shape) {
    fixtures::MakeBtree(file, shape);
    return fixtures::ReadBytes(file);
}

// Opened by "nobody" when the tests run as root: the directory must let others in.
fs::path OpenToOthers(const TempDir& d) {
    // Execute lets other users pass through the directory and read lets them list it; add keeps
    // the bits that the owner already has.
    fs::permissions(d.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    return d.Path();
}

// The rows hold only functions: nothing touches the disk until the test calls make with its own
// directory.
std::vector<BadInput> BadInputs() {
    // Three rows expect this same line: the empty file, the zeroed metadata page and /dev/zero.
    const std::string notBtree = "unexpected file type or format";
    return {
        {"no_such_file", [](const TempDir& d) { return (d / "missing.db").string(); }, ENOENT, ""},
        {"directory",
         [](const TempDir& d) {
             fs::create_directory(d / "dir");
             return (d / "dir").string();
         },
         EISDIR, "Is a directory"},
        {"empty_file", [](const TempDir& d) { return Write(d, "empty.db", "").string(); }, EINVAL,
         notBtree},
        {"random_bytes",
         [](const TempDir& d) {
             return Write(d, "random.db", fixtures::RandomBytes(16384, 1)).string();
         },
         EINVAL, "metadata page checksum error"},
        {"cut_short",
         [](const TempDir& d) {
             std::string bytes = Btree(d / "whole.db", {.keys = 3000});
             // Page sizes are powers of two from 512 up, so half the file plus 100 bytes cannot
             // end on a page boundary. With 40 pages of 4096, half is 81920 and the cut falls at
             // 82020, 100 bytes into a page.
             return Write(d, "cut.db", bytes.substr(0, bytes.size() / 2 + 100)).string();
         },
         EINVAL, "file size not a multiple of the pagesize"},
        {"cut_to_metadata_page",
         [](const TempDir& d) {
             // The page size is fixed here so that the 4096 bytes kept below are exactly page 0.
             // The length is then still a whole number of pages and the file opens; the refusal
             // comes afterwards, which is why two lines stay in the pane.
             std::string bytes = Btree(d / "whole.db", {.keys = 3000, .pageSize = 4096});
             return Write(d, "meta.db", bytes.substr(0, 4096)).string();
         },
         EINVAL, "multiple databases specified but not supported by file", 2},
        {"zeroed_metadata_page",
         [](const TempDir& d) {
             std::string bytes = Btree(d / "whole.db", {.keys = 3000});
             // As many bytes go in as come out, so the file keeps its length and only its start is
             // lost.
             bytes.replace(0, 4096, std::string(4096, '\0'));
             return Write(d, "zeroed.db", bytes).string();
         },
         EINVAL, notBtree},
        // Other kinds are reported: the line of the kind and their own statistics.
        {"hash_database",
         [](const TempDir& d) {
             fixtures::MakeDatabase(d / "hash.db", DB_HASH, 100);
             return (d / "hash.db").string();
         },
         0, "", 3 + 17},
        {"recno_database",
         [](const TempDir& d) {
             fixtures::MakeDatabase(d / "recno.db", DB_RECNO, 100);
             return (d / "recno.db").string();
         },
         0, "", 3 + 21},
        {"queue_database",
         [](const TempDir& d) {
             fixtures::MakeDatabase(d / "queue.db", DB_QUEUE, 100);
             return (d / "queue.db").string();
         },
         0, "", 3 + 13},
        {"sub_databases",
         [](const TempDir& d) {
             // Two names make 23 + 2 * 24 = 71 lines, so a change to this list needs a change to
             // the count below.
             fixtures::MakeBtree(d / "subs.db", {.keys = 50, .subDatabases = {"one", "two"}});
             return (d / "subs.db").string();
         },
         0, "", 23 + 2 * 24},  // the file's list of names, then each database
        {"page_size_64k",
         [](const TempDir& d) {
             // 65536 is the largest page size that Berkeley DB accepts.
             fixtures::MakeBtree(d / "big-pages.db", {.keys = 500, .pageSize = 65536});
             return (d / "big-pages.db").string();
         },
         0, ""},
        {"unreadable_file",
         [](const TempDir& d) {
             // The directory is opened to others first, so that the refusal comes from the file's
             // own mode and not from a directory that the child cannot enter.
             fs::path file = OpenToOthers(d) / "secret.db";
             fixtures::MakeBtree(file, {.keys = 50});
             // This has to come after the tree is written, since it takes away every permission,
             // the owner's too.
             fs::permissions(file, fs::perms::none);
             return file.string();
         },
         EACCES, "", 0, true},
        {"read_only_file",
         [](const TempDir& d) {
             fs::path file = OpenToOthers(d) / "readonly.db";
             fixtures::MakeBtree(file, {.keys = 50});
             // Without an option the call replaces the whole mode, so no write bit is left. A full
             // report is still expected, so opening must not ask for write access.
             fs::permissions(
                 file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return file.string();
         },
         0, "", 0, true},
        {"spaces_and_non_ascii",
         [](const TempDir& d) {
             fs::create_directory(d / "Données de test");
             fs::path file = d / "Données de test" / "żółw 数据 file.db";
             fixtures::MakeBtree(file, {.keys = 50});
             return file.string();
         },
         0, ""},
        {"long_path",
         [](const TempDir& d) {
             fs::path dir = d.Path();
             // Fourteen names of 200 bytes with their separators make 2814 bytes, plus the
             // temporary directory: a long path, but below Linux's 4096 for a path and 255 for
             // each name. The next row breaks the limit for a name with 303 bytes.
             for (int i = 0; i < 14; ++i) {
                 dir /= std::string(200, static_cast<char>('a' + i));
             }
             fs::create_directories(dir);
             fixtures::MakeBtree(dir / "deep.db", {.keys = 50});
             return (dir / "deep.db").string();
         },
         0, ""},
        {"name_too_long",
         [](const TempDir& d) { return (d / (std::string(300, 'n') + ".db")).string(); },
         ENAMETOOLONG, ""},
        {"fifo",
         [](const TempDir& d) {
             // Nobody holds the other end, so a plain open for reading would wait for a writer;
             // the program has to look at the kind of file first.
             fs::path fifo = d / "pipe.db";
             EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             return fifo.string();
         },
         kFifo, "", 0},
        {"dev_zero", [](const TempDir&) { return std::string("/dev/zero"); }, EINVAL, notBtree},
    };
}

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const BadInput& row, std::ostream* os) {
    *os << row.name;
}

// GoogleTest builds a new fixture object for each row, so every row starts with its own directory.
class BadInputTest : public ::testing::TestWithParam<BadInput> {
  protected:
    // Comes before the test body, where the rows build databases and the expected message is
    // looked up.
    void SetUp() override { db_h::LoadDbLibrary(); }
    TempDir dir;
};

// Makes the row's file, notes its bytes, reports it in a child together with a good file, then
// checks the outcome, the pane, the diagnostics and the bytes again.
TEST_P(BadInputTest, RefusesOrReportsAndChangesNothing) {
    const BadInput& row = GetParam();
    const std::string path = row.make(dir);
    const std::string message =
        row.code == kFifo
            ? "Cannot open " + path + ": it is a named pipe (FIFO), not a database file"
        : row.code != 0 ? fixtures::LibraryMessage(row.code)
                        : "";
    // The overload with an error code gives false where the other one would throw, as it would for
    // the 300-byte name.
    std::error_code tooLong;
    const bool regular = fs::is_regular_file(path, tooLong);
    std::string before;
    // Only regular files are read: reading the FIFO would block and /dev/zero has no end.
    if (regular) {
        fs::perms mode = fs::status(path).permissions();
        // The unreadable row has mode 000, so the owner's read bit is lent for this one read. The
        // old mode must be back before the child starts, or the row would no longer test a
        // refusal.
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        before = fixtures::ReadBytes(path);
        fs::permissions(path, mode);
    }
    // The good file lies in a directory open to others because the unprivileged child has to reach
    // it too.
    const fs::path good = OpenToOthers(dir) / "good.db";
    fixtures::MakeBtree(good, {.keys = 20});

    ChildReport child = ReportInChild(
        path, {.unprivileged = row.unprivileged, .timeoutSeconds = 20, .thenPath = good.string()});

    // These two stop the test, because a child that hung or died has no result worth comparing
    // with the row.
    ASSERT_NE(child.outcome, ChildReport::TimedOut) << "the report hung";
    ASSERT_NE(child.outcome, ChildReport::Crashed) << child.message << child.crashFrames;
    if (message.empty()) {
        EXPECT_EQ(child.outcome, ChildReport::Reported) << child.message << "\n" << child.details;
        // Stops on a mismatch, since the next line reads the first element.
        ASSERT_EQ(child.lines.size(), row.paneLines == 0 ? 23u : std::size_t(row.paneLines));
        EXPECT_EQ(child.lines[0], "Opened: " + path);
    } else {
        EXPECT_EQ(child.outcome, ChildReport::Refused);
        EXPECT_EQ(child.message, message);
        EXPECT_EQ(child.lines.size(), static_cast<std::size_t>(row.paneLines));
        // The file was opened and then refused, so the heading and a blank line are all that may
        // remain.
        if (row.paneLines == 2) {
            EXPECT_EQ(child.lines, (std::vector<std::string>{"Opened: " + path, ""}));
        }
        // An empty field is a demand for silence, not a check left out. Otherwise a part is
        // enough, as the library puts a message number or the path before its text.
        if (row.details.empty()) {
            EXPECT_EQ(child.details, "");
        } else {
            EXPECT_NE(child.details.find(row.details), std::string::npos) << child.details;
        }
    }
    EXPECT_TRUE(child.thenReported) << "a good file right after was not reported";

    if (regular) {
        // The mode was put back before the child ran, so the read bit is needed once more.
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(fixtures::ReadBytes(path), before) << "the file changed";
    }
    // This row has no bytes to compare, so the check is that the path still does not exist.
    if (row.name == "no_such_file") {
        EXPECT_FALSE(fs::exists(path)) << "the report created the file";
    }
}

// GoogleTest allows only letters, digits and underscores in these names, which binds the names of
// the rows.
INSTANTIATE_TEST_SUITE_P(Matrix, BadInputTest, ::testing::ValuesIn(BadInputs()),
                         [](const auto& info) { return info.param.name; });

// The library's repeated complaints come once, with a count, and it writes nothing itself.
TEST(LibraryDiagnosticsTest, RepeatedLinesAreCountedAndNothingGoesToStandardError) {
    db_h::LoadDbLibrary();
    TempDir dir;
    fixtures::WriteBytes(dir / "random.db", fixtures::RandomBytes(16384, 1));
    // The capture must begin before the child starts, so that the child inherits the redirected
    // descriptor, and end only after it has finished.
    testing::internal::CaptureStderr();
    ChildReport child = ReportInChild((dir / "random.db").string());
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(child.outcome, ChildReport::Refused);
    EXPECT_NE(child.details.find("no encryption flag specified (100 times)"), std::string::npos)
        << child.details;
    EXPECT_EQ(stderrText, "");
}

// The same file makes the library say two things: the first a hundred times over, then the
// checksum line once. The details keep the order in which they first came, the count on its line.
TEST(LibraryDiagnosticsTest, LinesKeepTheOrderInWhichTheyFirstCame) {
    db_h::LoadDbLibrary();
    TempDir dir;
    const fs::path file = dir / "random.db";
    fixtures::WriteBytes(file, fixtures::RandomBytes(16384, 1));
    ChildReport child = ReportInChild(file.string());
    EXPECT_EQ(child.outcome, ChildReport::Refused);
    // The whole text is compared: one line for each different message, a count only on the
    // repeated one, and no line break at the end.
    EXPECT_EQ(child.details,
              "BDB0178 Encrypted database: no encryption flag specified (100 times)\n"
              "BDB0210 " +
                  file.string() + ": metadata page checksum error");
}

}  // namespace
