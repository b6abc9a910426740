#pragma once

#include <stdexcept>
#include <string>

// The program's one channel for failures: raised by the binding and the report, shown by the
// application object. Details carry what the library said about the failure, if anything.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, std::string details = {})
        : std::runtime_error(message), details_(std::move(details)) {}

    const std::string& Details() const noexcept { return details_; }

  private:
    std::string details_;
};

// Runs an event handler and hands whatever it raises to show, so that nothing unwinds into a
// toolkit's or the system's frames.
template <class Handler, class Show>
void CatchAll(Handler&& handler, Show&& show) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        show(e);
    } catch (...) {
        show(std::runtime_error("Unknown error"));
    }
}
