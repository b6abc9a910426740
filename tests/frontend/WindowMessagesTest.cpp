/*
 * Checks the user-visible texts made by the functions of WindowMessages.h against literals, exact
 * to the character. One table pairs each call's result with the expected text, and one loop
 * compares the pairs, so a new text needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "WindowMessages.h"

namespace {

// The window's own texts word for word: the session and window tests state the same texts.
TEST(WindowMessagesTest, EachTextWordForWord) {
    // The calls run while the table is built, before any comparison, so an exception from one of
    // them ends the test with nothing compared. Neighbouring literals join without a break; only a
    // written \n splits a text. On Windows the prompt must also cut after a drive's colon:
    // C:orders.db gives orders.db.
    const std::pair<std::string, std::string> cases[] = {
        {SeveralFilesGivenMessage(2), "Only one file can be opened at a time; 2 were given"},
        {SeveralFilesGivenMessage(3), "Only one file can be opened at a time; 3 were given"},
        {SeveralFilesDroppedMessage(2), "Only one file can be opened at a time; 2 were dropped"},
        {NotAFileDroppedMessage(), "Only a local file can be dropped here"},
        {UnknownOptionMessage("-x"),
         "Unknown option '-x'\nPut -- before it to pass it as a file name; --help lists the "
         "options"},
        {UnknownOptionMessage("--verbose"),
         "Unknown option '--verbose'\nPut -- before it to pass it as a file name; --help lists "
         "the options"},
        {EndOfOptionsHelp(), "Ends the options; a file name that follows may begin with \"-\"."},
        {PasswordCaption(), "Password"},
        // The prompt names the file alone, as the system separates a path's parts.
        {PasswordPrompt("orders.db"), "The file orders.db is encrypted. Its password:"},
#ifdef _WIN32
        {PasswordPrompt("C:\\data\\orders.db"), "The file orders.db is encrypted. Its password:"},
        {PasswordPrompt("C:/data/orders.db"), "The file orders.db is encrypted. Its password:"},
        {PasswordPrompt("C:orders.db"), "The file orders.db is encrypted. Its password:"},
#else
        {PasswordPrompt("/data/orders.db"), "The file orders.db is encrypted. Its password:"},
        // A backslash is part of a name here.
        {PasswordPrompt("/data/old\\orders.db"),
         "The file old\\orders.db is encrypted. Its password:"},
#endif
        {WrongPasswordNote(), "The password is wrong."},
        {EmptyPasswordNote(), "A password is never empty: type the file's password."},
        {PasswordBeyondCodePageNote(),
         "The password holds a character that the system's code page lacks, in which the library "
         "takes it."},
    };
    // EXPECT_EQ does not stop the test, so one run reports every row that differs. All failures
    // name the same source line; the printed strings tell which row it was.
    for (const auto& [made, text] : cases) {
        EXPECT_EQ(made, text);
    }
}

}  // namespace
