#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DbFixtures.h"
#include "Error.h"
#include "db_h.h"

namespace {

class BindingTest : public ::testing::Test {
  protected:
    void SetUp() override { db_h::LoadDbLibrary(); }
};

TEST(LibraryFileNameTest, FollowsTheHeaderRelease) {
#ifdef _WIN32
    EXPECT_STREQ(DbLoader::LibraryFileName, "libdb53.dll");
#else
    EXPECT_STREQ(DbLoader::LibraryFileName, "libdb-5.3.so");
#endif
}

TEST_F(BindingTest, AllEntryPointsAreResolvedFromTheRealLibrary) {
    ASSERT_NE(db_h::DbLibHandle, nullptr);
    for (const void* entry : fixtures::EntryPoints()) {
        EXPECT_NE(entry, nullptr);
    }
    int major = 0, minor = 0, patch = 0;
    const char* version = db_h::db_version(&major, &minor, &patch);
    EXPECT_EQ(major, DB_VERSION_MAJOR);
    EXPECT_EQ(minor, DB_VERSION_MINOR);
    EXPECT_NE(std::strstr(version, "Berkeley DB"), nullptr);
}

TEST_F(BindingTest, SecondCallAfterSuccessLoadsAndResolvesNothing) {
    const auto handle = db_h::DbLibHandle;
    const auto saved = db_h::log_compare;
    db_h::log_compare = nullptr;  // would come back if the call resolved again
    EXPECT_NO_THROW(db_h::LoadDbLibrary());
    EXPECT_EQ(db_h::log_compare, nullptr);
    EXPECT_EQ(db_h::DbLibHandle, handle);
    db_h::log_compare = saved;
}

std::string CheckMessage(int code) {
    try {
        db_h::CheckDbResult(code);
        return "<no error>";
    } catch (const Error& e) {
        return e.what();
    }
}

TEST_F(BindingTest, CheckDbResultRaisesForEveryNonZeroCode) {
    EXPECT_EQ(CheckMessage(0), "<no error>");
    EXPECT_EQ(CheckMessage(2), "Error #2: No such file or directory");
    EXPECT_EQ(CheckMessage(-30988).rfind("Error #-30988: ", 0), 0u) << CheckMessage(-30988);
    for (int code : {ENOENT, EINVAL, DB_NOTFOUND, DB_PAGE_NOTFOUND, -1, 1, 123456789}) {
        EXPECT_EQ(CheckMessage(code),
                  "Error #" + std::to_string(code) + ": " + db_h::db_strerror(code));
    }
}

TEST(TrimLoaderTextTest, RemovesTrailingPeriodsAndControlCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"The specified module could not be found.\r\n", "The specified module could not be found"},
        {"no such file", "no such file"},
        {"ends in dots... \t. \x01", "ends in dots"},
        {"a.b.c", "a.b.c"},
        {"x\ty", "x\ty"},
        {"...\r\n", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(db_h::TrimLoaderText(text), trimmed) << text;
    }
}

}  // namespace
