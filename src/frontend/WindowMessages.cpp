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
