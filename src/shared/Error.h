#pragma once

#include <stdexcept>
#include <string>

// The program's one channel for failures: raised by the binding and the report, shown by the
// application object. Details carry what the library said about the failure, if anything; the
// code is the library's result code when the failure is one, else 0.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, std::string details = {}, int code = 0)
        : std::runtime_error(message), details_(std::move(details)), code_(code) {}

    const std::string& Details() const noexcept { return details_; }
    int Code() const noexcept { return code_; }

  private:
    std::string details_;
    int code_;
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
