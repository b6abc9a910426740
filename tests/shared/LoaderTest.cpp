// The loader's life cycle in one process, against a stand-in library that lacks one export:
// missing file, then a file that is no library, then the stand-in; each call after a failed
// load tries again, and a call after the stand-in's load changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "DbFixtures.h"
#include "Error.h"
#include "TestPane.h"
#include "db_h.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// What the system says when the file is missing, and when it is no library.
#ifdef _WIN32
std::string SystemText(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    return db_h::TrimLoaderText(std::string(text, length));
}
std::string MissingText(const std::string&) {
    return SystemText(ERROR_MOD_NOT_FOUND);
}
std::string NotALibraryText(const std::string&) {
    return SystemText(ERROR_BAD_EXE_FORMAT);
}
#else
std::string MissingText(const std::string& library) {
    return library + ": cannot open shared object file: No such file or directory";
}
std::string NotALibraryText(const std::string& library) {
    return library + ": file too short";
}
#endif

namespace fs = std::filesystem;

std::string LoadMessage() {
    try {
        db_h::LoadDbLibrary();
        return "<no error>";
    } catch (const Error& e) {
        return e.what();
    }
}

std::string ReportMessage(const std::string& path, TestPane& pane) {
    try {
        ReportStatistics(path, pane);
        return "<no error>";
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(LoaderTest, LifeCycle) {
    const std::string library = DbLoader::LibraryFileName;
    ASSERT_EQ(library, STANDIN_TARGET);
    fs::remove(library);
    fixtures::TempDir dir;
    TestPane pane;

    // Nothing loaded: the report refuses without touching the library.
    pane.lines = {"old"};
    EXPECT_EQ(ReportMessage((dir / "any.db").string(), pane),
              "Berkeley DB not found (" + library + ")");
    EXPECT_TRUE(pane.lines.empty());

    EXPECT_EQ(LoadMessage(), "Berkeley DB not found (" + library + ")\r\n" + MissingText(library));
    EXPECT_EQ(db_h::DbLibHandle, nullptr);

#ifdef _WIN32
    // Beside the program only: a library of that name in the current directory, which may be
    // among the user's files, is not taken.
    {
        fixtures::TempDir elsewhere;
        fs::copy_file(STANDIN_BUILT, elsewhere / library);
        const fs::path home = fs::current_path();
        fs::current_path(elsewhere.Path());
        EXPECT_EQ(LoadMessage(),
                  "Berkeley DB not found (" + library + ")\r\n" + MissingText(library));
        fs::current_path(home);
        EXPECT_EQ(db_h::DbLibHandle, nullptr);
    }
#endif

    fixtures::WriteBytes(library, "not a library\n");
    EXPECT_EQ(LoadMessage(),
              "Berkeley DB not found (" + library + ")\r\n" + NotALibraryText(library));
    EXPECT_EQ(db_h::DbLibHandle, nullptr);
    for (void* entry : fixtures::EntryPoints()) {
        EXPECT_EQ(entry, nullptr);
    }

    fs::remove(library);  // copy_file's overwrite fails with mingw's library
    fs::copy_file(STANDIN_BUILT, library);
    EXPECT_EQ(LoadMessage(), "Function '" STANDIN_LACKS "' not found in " + library);
    ASSERT_NE(db_h::DbLibHandle, nullptr);
    const auto loaded = fixtures::EntryPoints();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(loaded[i] != nullptr, i + 1 < STANDIN_LACKS_INDEX) << "entry point " << i + 1;
    }

    // Once loaded, a table left incomplete stays so.
    EXPECT_EQ(LoadMessage(), "<no error>");
    EXPECT_EQ(fixtures::EntryPoints(), loaded);

    const auto file = dir / "data.db";
    if (db_h::db_strerror == nullptr) {
        EXPECT_EQ(ReportMessage(file.string(), pane),
                  "Function 'db_strerror' not found in " + library);
        EXPECT_TRUE(pane.lines.empty());
        return;
    }

    // The entry points before the missing one work.
    int major = 0, minor = 0, patch = 0;
    EXPECT_NE(std::strstr(db_h::db_version(&major, &minor, &patch), "Berkeley DB"), nullptr);
    EXPECT_EQ(major, DB_VERSION_MAJOR);
    DB_ENV* env = nullptr;
    ASSERT_EQ(db_h::db_env_create(&env, 0), 0);
    env->close(env, 0);
    fixtures::MakeBtree(file, {.keys = 50});
    ReportStatistics(file.string(), pane);
    ASSERT_EQ(pane.lines.size(), 23u);
    EXPECT_EQ(pane.lines[5], "nkeys        50");
}

}  // namespace
