#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// What the library says about a failure, through a handle's error callback: identical lines
// once each, with a count, in the order they first came. The report's worker hands each line
// on as it comes, so that what was said before a crash still reaches the window.
//
// At most kMaxDiagnosticLines distinct lines (and kMaxDiagnosticBytes of them) are kept, each
// cut to kMaxDiagnosticLineBytes; further distinct lines are counted in one last line. Each
// line costs the same whatever came before it.
class Diagnostics {
  public:
    using Listener = std::function<void(const std::string& line)>;

    explicit Diagnostics(Listener listener = {}) : listener_(std::move(listener)) {}

    // The library's error callback; env->app_private holds the collector.
    // NOLINTNEXTLINE(bugprone-reserved-identifier): the library's own name of DB_ENV
    static void Collect(const struct __db_env* env, const char* prefix,
                        const char* message) noexcept;

    // One line as the callback composed it.
    void Add(const std::string& given);

    // The lines joined by '\n', each repeated one with " (N times)", then the count of the
    // lines not kept, if any.
    std::string Text() const;

  private:
    std::unordered_map<std::string, int> counts_;
    std::vector<const std::string*> order_;  // keys of counts_, which stay where they are
    std::size_t keptBytes_ = 0;
    std::unordered_set<std::uint64_t> moreDistinct_;  // hashes of the lines not kept
    bool moreDistinctCut_ = false;
    std::size_t moreLines_ = 0;
    Listener listener_;
};
