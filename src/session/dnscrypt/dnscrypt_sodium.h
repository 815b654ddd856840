#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <sodium.h>

#include "base/error.h"

namespace ovelund::session {

// Readies libsodium, once per process; safe from any thread.
Status initialiseSodium();

// Key bytes that are wiped when they go, and never copied.
template <std::size_t size>
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::span<std::uint8_t, size> bytes() { return bytes_; }
    std::span<const std::uint8_t, size> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, size> bytes_{};
};

}  // namespace ovelund::session
