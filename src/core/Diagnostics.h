#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What the library says about a failure, through a handle's error callback: identical lines
// once each, with a count, in the order they first came. The report's worker hands each line
// on as it comes, so that what was said before a crash still reaches the window.
class Diagnostics {
  public:
    using Listener = std::function<void(const std::string& line)>;

    explicit Diagnostics(Listener listener = {}) : listener_(std::move(listener)) {}

    // The library's error callback; env->app_private holds the collector.
    static void Collect(const struct __db_env* env, const char* prefix,
                        const char* message) noexcept;

    // One line as the callback composed it.
    void Add(const std::string& line);

    // The lines joined by '\n', each repeated one with " (N times)".
    std::string Text() const;

  private:
    std::vector<std::pair<std::string, int>> lines_;
    Listener listener_;
};
