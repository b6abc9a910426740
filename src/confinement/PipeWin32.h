#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "WindowsApi.h"

// The worker's standard input: an anonymous pipe whose write end is ours, not inheritable.
// Returns the worker's end, inheritable. Raises Error with the system's words.
Handle OpenInputPipe(Handle& ours);

// Our end of one of the worker's output streams: a named pipe read with overlapped reads, so
// that its event tells a window's loop when something came, and no read blocks.
class OutputPipe {
  public:
    OutputPipe() = default;
    ~OutputPipe() { Close(); }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // Makes the pipe and returns the worker's end (inheritable, plain writes). Raises Error
    // with the system's words.
    Handle Open();

    // Takes what has come without waiting, reading while under readBound bytes in this call
    // (one read may pass it by its buffer); bytes beyond keepBound in into are dropped. False at
    // the end.
    bool Drain(std::string& into, std::size_t keepBound, std::size_t readBound);

    bool Ended() const { return ended_; }
    HANDLE Event() const { return event_.Get(); }

    // A read in flight writes into the buffer until it is cancelled and done.
    void Close();

  private:
    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_ = {};
    std::array<char, 16384> buffer_;
    bool pending_ = false;
    bool ended_ = false;
};
