/*
 * Gathers the library's error lines for one handle, counting repeats, and joins them into the
 * details of an Error.
 */
#include "Diagnostics.h"

#include <db.h>

// The library's C code calls this, so no exception may leave it. The listener gets the line before
// it is stored, and gets repeats too.
void Diagnostics::Collect(const DB_ENV* env, const char* prefix, const char* message) noexcept {
    auto* self = static_cast<Diagnostics*>(env->app_private);
    if (self == nullptr || message == nullptr) {
        return;
    }
    try {
        const std::string line =
            prefix != nullptr ? std::string(prefix) + ": " + message : std::string(message);
        if (self->listener_) {
            self->listener_(line);
        }
        self->Add(line);
    } catch (...) {
        // Out of memory or a closed pipe: the failure's message itself still reaches the user.
    }
}

void Diagnostics::Add(const std::string& line) {
    for (auto& [text, count] : lines_) {
        if (text == line) {
            ++count;
            return;
        }
    }
    lines_.emplace_back(line, 1);
}

// Lines "a", "b", "a" give "a (2 times)", then "b".
std::string Diagnostics::Text() const {
    std::string text;
    for (const auto& [line, count] : lines_) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
        if (count > 1) {
            text += " (" + std::to_string(count) + " times)";
        }
    }
    return text;
}
