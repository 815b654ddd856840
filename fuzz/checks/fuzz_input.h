#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovelund::fuzz {

// A fuzzer's input read from the front: a few bytes that steer a check (a
// separator, a piece size), then the rest as the bytes under test. Bytes
// asked for past the end read as 0, so every input is a valid one.
class FuzzInput {
public:
    explicit FuzzInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t takeByte()
    {
        if (bytes_.empty()) return 0;
        const std::uint8_t byte = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return byte;
    }

    std::uint16_t takeU16() { return static_cast<std::uint16_t>(takeByte() << 8 | takeByte()); }

    std::span<const std::uint8_t> rest() const { return bytes_; }

    std::string_view restText() const
    {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// The whole input as text.
inline std::string_view asText(std::span<const std::uint8_t> bytes) { return FuzzInput(bytes).restText(); }

}  // namespace ovelund::fuzz
