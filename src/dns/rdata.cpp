#include "dns/rdata.h"

#include <algorithm>
#include <array>
#include <string>

namespace ovelund::dns {

namespace {

template <std::size_t size>
Result<std::array<std::uint8_t, size>> readFixed(std::span<const std::uint8_t> data,
                                                 std::string_view type)
{
    if (data.size() != size)
        return fail(std::string(type) + " record with " + std::to_string(data.size()) +
                    " bytes of data instead of " + std::to_string(size));
    std::array<std::uint8_t, size> bytes{};
    std::copy(data.begin(), data.end(), bytes.begin());
    return bytes;
}

}  // namespace

Result<Ipv4Bytes> readAData(std::span<const std::uint8_t> data) { return readFixed<4>(data, "A"); }

Result<Ipv6Bytes> readAaaaData(std::span<const std::uint8_t> data)
{
    return readFixed<16>(data, "AAAA");
}

Result<std::vector<std::string>> readStringsData(std::span<const std::uint8_t> data)
{
    std::vector<std::string> strings;
    for (std::size_t pos = 0; pos < data.size();) {
        const std::size_t length = data[pos];
        if (pos + 1 + length > data.size())
            return fail("character-string runs past the end of the record data");
        strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                             data.begin() + static_cast<std::ptrdiff_t>(pos + 1 + length));
        pos += 1 + length;
    }
    return strings;
}

}  // namespace ovelund::dns
