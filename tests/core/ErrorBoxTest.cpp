/*
 * Checks two text helpers of the error box against tables of input and expected output: one
 * finishes the message, the other makes the title from a file name.
 */
#include <gtest/gtest.h>

#include <utility>

#include "ErrorBox.h"

namespace {

// The last character decides: a letter, digit, slash or byte outside ASCII gets a period; a
// closing bracket, period, line break or dash does not, and empty text stays empty.
TEST(ErrorBoxTest, PeriodRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"Error #2: No such file or directory", "Error #2: No such file or directory."},
        {"Error #7: code 7", "Error #7: code 7."},
        {"Berkeley DB not found (libdb-5.3.so)", "Berkeley DB not found (libdb-5.3.so)"},
        {"Already ends.", "Already ends."},
        {"ends in a line break\n", "ends in a line break\n"},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
        {"ends in a letter outside ASCII \xc3\xbc", "ends in a letter outside ASCII \xc3\xbc."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(ErrorBoxText(message), shown) << message;
    }
}

// The name is cut at its first dot and capitals after the first character are lowered:
// "QuillMere.v2.bin" becomes "QuillMere", then "Quillmere". A leading dot leaves nothing.
TEST(ErrorBoxTest, TitleFromTheExecutableName) {
    const std::pair<const char*, const char*> cases[] = {
        {"quillmere", "quillmere"},
        {"Quillmere.exe", "Quillmere"},
        {"QUILLMERE.EXE", "Quillmere"},
        {"QuillMere.v2.bin", "Quillmere"},
        {"window_tests", "window_tests"},
        {".hidden", ""},
        {"x", "x"},
    };
    for (const auto& [file, title] : cases) {
        EXPECT_EQ(ApplicationTitle(file), title) << file;
    }
}

}  // namespace
