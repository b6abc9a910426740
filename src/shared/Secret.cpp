/*
 * Keeps a secret in one allocation that Append fills but never enlarges, with size_ at most
 * capacity_. Wiping uses a system call made for it, as a plain memset before a free may be
 * optimised away.
 */
#include "Secret.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

#include <cstring>
#include <utility>

void WipeBytes(void* bytes, std::size_t size) noexcept {
    if (bytes == nullptr || size == 0) {
        return;
    }
#ifdef _WIN32
    SecureZeroMemory(bytes, size);
#else
    explicit_bzero(bytes, size);
#endif
}

// make_unique zeroes the array, so CString is terminated before the first Append.
Secret::Secret(std::size_t capacity)
    : buffer_(std::make_unique<char[]>(capacity + 1)), capacity_(capacity) {}

Secret::Secret(Secret&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // Must come before the assignment below, which frees the old buffer.
        Wipe();
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool Secret::Append(std::string_view bytes) noexcept {
    if (bytes.size() > capacity_ - size_) {
        return false;
    }
    if (!bytes.empty()) {
        std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        buffer_[size_] = '\0';
    }
    return true;
}

void Secret::Wipe() noexcept {
    if (buffer_) {
        WipeBytes(buffer_.get(), capacity_ + 1);
    }
    size_ = 0;
}
