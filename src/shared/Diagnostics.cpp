/*
 * Gathers the library's messages into a bounded text. Collect finds its object through the
 * environment's app_private, passes the line to the listener and then to Add, which keeps distinct
 * lines in order of arrival and counts repeats. Lines beyond the limits are only counted, and Text
 * sums them up at the end.
 */
#include "Diagnostics.h"

#include <db.h>

#include "ReportBounds.h"

namespace {

// 64 bits on every build: a 32-bit hash would take two of 100,000 lines for one.
std::uint64_t Hash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    }
    return hash;
}

}  // namespace

void Diagnostics::Collect(const DB_ENV* env, const char* prefix, const char* message) noexcept {
    auto* self = static_cast<Diagnostics*>(env->app_private);
    if (self == nullptr || message == nullptr) {
        return;
    }
    // The function is noexcept, so an exception leaving it would end the program.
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

void Diagnostics::Add(const std::string& given) {
    std::string cutLine;
    const std::string* line = &given;
    // Cut before the lookup, so long lines that differ only past the limit count as repeats of one
    // line.
    if (given.size() > kMaxDiagnosticLineBytes) {
        cutLine = given.substr(0, kMaxDiagnosticLineBytes) + " [cut]";
        line = &cutLine;
    }
    if (const auto found = counts_.find(*line); found != counts_.end()) {
        ++found->second;
        return;
    }
    if (order_.size() < kMaxDiagnosticLines && keptBytes_ + line->size() <= kMaxDiagnosticBytes) {
        keptBytes_ += line->size() + 1;
        // The order list points at the map's own keys, so an entry must stay in the map as long as
        // its pointer is listed.
        order_.push_back(&counts_.emplace(*line, 1).first->first);
        return;
    }
    ++moreLines_;
    const std::uint64_t hash = Hash(*line);
    // Once the set is full, a new hash only turns the count into "at least".
    if (moreDistinct_.size() < kMaxCountedDistinct) {
        moreDistinct_.insert(hash);
    } else if (!moreDistinct_.contains(hash)) {
        moreDistinctCut_ = true;
    }
}

std::string Diagnostics::Text() const {
    std::string text;
    for (const std::string* line : order_) {
        if (!text.empty()) {
            text += '\n';
        }
        text += *line;
        if (const int count = counts_.at(*line); count > 1) {
            text += " (" + std::to_string(count) + " times)";
        }
    }
    // Hidden lines A, A, B read as 2 more different lines, 3 lines in all.
    if (moreLines_ > 0) {
        text += (text.empty() ? "" : "\n") + std::string("... and ") +
                (moreDistinctCut_ ? "at least " : "") + std::to_string(moreDistinct_.size()) +
                " more different lines, " + std::to_string(moreLines_) + " lines in all, not shown";
    }
    return text;
}
