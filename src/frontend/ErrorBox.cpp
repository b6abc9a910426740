#include "ErrorBox.h"

namespace {

// Cut to kMaxBoxText with a mark, when longer.
void CutToBox(std::string& text) {
    if (text.size() > kMaxBoxText) {
        std::size_t cut = kMaxBoxText;
        // Not inside a UTF-8 sequence (continuation bytes are 10xxxxxx; a sequence has at most
        // three of them).
        while (cut > kMaxBoxText - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        const std::size_t left = text.size() - cut;
        text.resize(cut);
        text += "... (" + std::to_string(left) + " more bytes not shown)";
    }
}

}  // namespace

std::string ErrorBoxDetails(const std::string& details) {
    std::string shown;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = details.find('\n', start);
        std::string line = details.substr(start, end == std::string::npos ? end : end - start);
        CutToBox(line);
        shown += line;
        if (end == std::string::npos) {
            return shown;
        }
        shown += '\n';
        start = end + 1;
    }
}

std::string ErrorBoxText(std::string message) {
    CutToBox(message);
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
