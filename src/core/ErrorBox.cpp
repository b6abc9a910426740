#include "ErrorBox.h"

std::string ErrorBoxText(std::string message) {
    if (message.size() > kMaxBoxText) {
        std::size_t cut = kMaxBoxText;
        // Not inside a UTF-8 sequence (continuation bytes are 10xxxxxx; a sequence has at most
        // three of them).
        while (cut > kMaxBoxText - 3 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        const std::size_t left = message.size() - cut;
        message.resize(cut);
        message += "... (" + std::to_string(left) + " more bytes not shown)";
    }
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message += '.';
    }
    return message;
}

std::string ApplicationTitle(const std::string& executableFileName) {
    std::string title = executableFileName.substr(0, executableFileName.find('.'));
    for (std::size_t i = 1; i < title.size(); ++i) {
        // ASCII only: the standard library's locale-free rule, the same on every system.
        if (title[i] >= 'A' && title[i] <= 'Z') {
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
        }
    }
    return title;
}
