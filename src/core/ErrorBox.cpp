#include "ErrorBox.h"

std::string ErrorBoxText(std::string message) {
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
