/*
 * Builds the texts for refused files, unknown options and the password dialog, putting in the
 * count, argument or path where one is passed. The refusals end without a period because
 * ErrorBoxText adds one; the notes and the options' help carry their own.
 */
#include "WindowMessages.h"

std::string SeveralFilesGivenMessage(std::size_t count) {
    return "Only one file can be opened at a time; " + std::to_string(count) + " were given";
}

std::string SeveralFilesDroppedMessage(std::size_t count) {
    return "Only one file can be opened at a time; " + std::to_string(count) + " were dropped";
}

std::string NotAFileDroppedMessage() {
    return "Only a local file can be dropped here";
}

std::string UnknownOptionMessage(const std::string& argument) {
    return "Unknown option '" + argument +
           "'\nPut -- before it to pass it as a file name; --help lists the options";
}

std::string EndOfOptionsHelp() {
    return "Ends the options; a file name that follows may begin with \"-\".";
}

std::string PasswordCaption() {
    return "Password";
}

std::string PasswordPrompt(const std::string& path) {
#ifdef _WIN32
    // The colon counts as a separator too, so "C:a.db" is shown as "a.db".
    const std::size_t slash = path.find_last_of("\\/:");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    // A path without a separator is shown whole; otherwise only what follows the last one is, as
    // "a.db" for "/data/a.db".
    return "The file " + (slash == std::string::npos ? path : path.substr(slash + 1)) +
           " is encrypted. Its password:";
}

std::string WrongPasswordNote() {
    return "The password is wrong.";
}

std::string EmptyPasswordNote() {
    return "A password is never empty: type the file's password.";
}

std::string PasswordBeyondCodePageNote() {
    return "The password holds a character that the system's code page lacks, in which the "
           "library takes it.";
}
