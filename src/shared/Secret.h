#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Overwrites the bytes in a way the compiler keeps, although nothing reads them again.
void WipeBytes(void* bytes, std::size_t size) noexcept;

// A password's bytes, in a buffer of a fixed size allocated once, so that no growth leaves a copy
// behind; wiped when it is destroyed, cleared or moved from. It is moved, never copied.
class Secret {
  public:
    Secret() = default;
    // Room for capacity bytes (and the zero byte after them); none in use yet.
    explicit Secret(std::size_t capacity);
    ~Secret() { Wipe(); }
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Appends the bytes; false, nothing appended, when they do not fit.
    bool Append(std::string_view bytes) noexcept;
    // The bytes as the library takes them, followed by a zero byte.
    const char* CString() const noexcept { return buffer_ ? buffer_.get() : ""; }
    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    std::string_view View() const noexcept { return {CString(), size_}; }
    // Overwrites the whole buffer and forgets the bytes; the room stays.
    void Wipe() noexcept;

  private:
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};
