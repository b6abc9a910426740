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
