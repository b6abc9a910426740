// Paths that name no database file the library can read: the confined worker must give the
// library's own answer, as the library gives it in one process. The details name the file in
// their first line, then may add what the confinement lacked on this system, nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "DbFixtures.h"
#include "Error.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"
#ifndef _WIN32
#include <unistd.h>

#include "ChildReport.h"
#endif

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// A pane whose clearing, the first thing a report does once the path is chosen, removes the
// file: nothing has read it yet.
class RemovingPane : public TestPane {
  public:
    explicit RemovingPane(fs::path file) : file_(std::move(file)) {}
    void Clear() override {
        std::error_code ignored;
        fs::remove(file_, ignored);
        TestPane::Clear();
    }

  private:
    fs::path file_;
};

struct Answer {
    bool whole = false;
    std::string message, details;
    std::vector<std::string> lines;
};

struct PathCase {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // the path to report
    std::string message;                              // the library's answer; empty: a whole report
    bool unprivileged = false;  // as "nobody" when the tests run as root, who reads anything
    bool removedOnChoice = false;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

fs::path Good(const TempDir& d) {
    fixtures::MakeBtree(d / "good.db", {.keys = 40});
    return d / "good.db";
}

fs::path Folder(const TempDir& d) {
    fs::create_directory(d / "folder");
    fixtures::MakeBtree(d / "folder" / "inside.db", {.keys = 40});
    return d / "folder";
}

// The system's open of a folder as a file is refused on Windows (access denied, which the
// library takes for EPERM); on Linux it opens, and the library's read of it fails.
#ifdef _WIN32
const std::string kFolderAnswer = "Error #1: Operation not permitted";
#else
const std::string kFolderAnswer = "Error #21: Is a directory";
#endif

std::vector<PathCase> PathCases() {
    std::vector<PathCase> cases = {
        {"folder", [](const TempDir& d) { return Folder(d).string(); }, kFolderAnswer},
#ifdef _WIN32
        {"folder_trailing_separator", [](const TempDir& d) { return Folder(d).string() + "\\"; },
         kFolderAnswer},
#endif
        {"folder_trailing_slash", [](const TempDir& d) { return Folder(d).string() + "/"; },
         kFolderAnswer},
        {"empty_file",
         [](const TempDir& d) {
             fixtures::WriteBytes(d / "empty.db", "");
             return (d / "empty.db").string();
         },
         "Error #22: Invalid argument"},
        {"removed_on_choice", [](const TempDir& d) { return Good(d).string(); },
         "Error #2: No such file or directory", false, true},
#ifndef _WIN32
        {"file_trailing_slash", [](const TempDir& d) { return Good(d).string() + "/"; },
         "Error #20: Not a directory"},
        {"unreadable_file",
         [](const TempDir& d) {
             const fs::path file = Good(d);
             fs::permissions(file, fs::perms::none);
             return file.string();
         },
         "Error #13: Permission denied", true},
        {"file_in_unsearchable_folder",
         [](const TempDir& d) {
             fs::create_directory(d / "closed");
             fixtures::MakeBtree(d / "closed" / "inside.db", {.keys = 40});
             fs::permissions(d / "closed", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::others_read);
             return (d / "closed" / "inside.db").string();
         },
         "Error #13: Permission denied", true},
        {"symlink_to_file",
         [](const TempDir& d) {
             fs::create_symlink(Good(d), d / "link.db");
             return (d / "link.db").string();
         },
         ""},
        {"symlink_to_folder",
         [](const TempDir& d) {
             fs::create_directory_symlink(Folder(d), d / "link");
             return (d / "link").string();
         },
         kFolderAnswer},
        {"dangling_symlink",
         [](const TempDir& d) {
             fs::create_symlink(d / "nothing.db", d / "dangling.db");
             return (d / "dangling.db").string();
         },
         "Error #2: No such file or directory"},
        {"symlink_loop",
         [](const TempDir& d) {
             fs::create_symlink(d / "loop-b.db", d / "loop-a.db");
             fs::create_symlink(d / "loop-a.db", d / "loop-b.db");
             return (d / "loop-a.db").string();
         },
         "Error #40: Too many levels of symbolic links"},
#endif
    };
    return cases;
}

// The library's lines name the addresses of its buffers, which differ from process to process.
std::string WithoutAddresses(const std::string& details) {
    return std::regex_replace(details, std::regex("0x[0-9a-fA-F]+"), "0x?");
}

Answer Caught(const std::function<void()>& report, const TestPane& pane) {
    Answer answer;
    try {
        report();
        answer.whole = true;
    } catch (const Error& e) {
        answer.message = e.what();
        answer.details = WithoutAddresses(fixtures::DetailsOnAnyKernel(e.Details()));
    }
    answer.lines = pane.lines;
    return answer;
}

class PathTest : public worker_runs::WorkerRunTest, public ::testing::WithParamInterface<PathCase> {
  protected:
    // The report of the path through the worker, or in this process.
    Answer Report(const PathCase& c, const std::string& path, bool confined) {
#ifndef _WIN32
        if (c.unprivileged && geteuid() == 0) {
            fs::permissions(dir.Path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
            const ChildReport child =
                ReportInChild(path, {.unprivileged = true, .inWorker = confined});
            if (child.outcome != ChildReport::Reported && child.outcome != ChildReport::Refused) {
                dropped = false;
                return {};
            }
            return {child.outcome == ChildReport::Reported, child.message,
                    WithoutAddresses(fixtures::DetailsOnAnyKernel(child.details)), child.lines};
        }
#endif
        RemovingPane removing(path);
        TestPane plain;
        TestPane& pane = c.removedOnChoice ? removing : plain;
        if (confined) {
            return Caught([&] { ReportInWorker(path, pane); }, pane);
        }
        return Caught([&] { ReportStatistics(path, pane); }, pane);
    }

    bool dropped = true;
};

TEST_P(PathTest, TheConfinedWorkerGivesTheLibrarysOwnAnswer) {
    const PathCase& c = GetParam();
    const std::string path = c.make(dir);
    const Answer library = Report(c, path, false);
    if (c.removedOnChoice) {
        c.make(dir);
    }
    const Answer worker = Report(c, path, true);
    if (!dropped) {
        GTEST_SKIP() << "the report could not be run as the user nobody (setgid/setuid refused)";
    }

    EXPECT_EQ(library.message, c.message) << "the library's own answer";
    EXPECT_EQ(worker.message, library.message);
    EXPECT_EQ(worker.whole, library.whole);
    EXPECT_EQ(worker.lines, library.lines);
    if (!library.whole) {
        // An empty file has no magic number: it is not a database.
        const std::string named =
            (c.name == "empty_file" ? "Not a Berkeley DB database: " : "File: ") + path;
        EXPECT_EQ(worker.details.substr(0, worker.details.find('\n')), named);
        // The verifier's verdict or the kind, when the worker goes on to them, come after.
        const std::string rest = library.details.empty() ? "" : "\n" + library.details;
        EXPECT_EQ(worker.details.substr(named.size(), rest.size()), rest) << worker.details;
    }
    if (library.whole) {
        ASSERT_EQ(worker.lines.size(), 23u);
        EXPECT_EQ(worker.lines[0], "Opened: " + path);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTest, ::testing::ValuesIn(PathCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
