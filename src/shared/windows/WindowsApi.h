#pragma once

// Windows only: what the code on both sides of the worker, and the tests, use to talk to the
// system. A handle owned, text between the program's bytes and the system's UTF-16, and the
// system's words for an error code.

#include <windows.h>

#include <string>
#include <string_view>

// A handle that closes with its owner; moved, never copied.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    HANDLE Release() {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Close() {
        if (Valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

// The text's bytes in that code page as UTF-16, and back. The program's paths are in the ANSI
// code page, as the library takes them; the worker's program path is in UTF-8.
std::wstring Wide(std::string_view text, UINT codePage = CP_ACP);
std::string Narrow(std::wstring_view wide, UINT codePage = CP_ACP);

// The running program's own file, however long its path.
std::wstring ThisProgramPath();

// The system's sentence for an error code, without its full stop, and the code:
// "Access is denied (code 5)".
std::string SystemText(DWORD code);
