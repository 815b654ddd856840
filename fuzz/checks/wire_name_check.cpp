#include "checks/wire_name_check.h"

#include <algorithm>

#include "dns/name.h"

namespace ovelund::fuzz {

Status checkWireName(std::span<const std::uint8_t> name)
{
    if (name.empty() || name.size() > 255) return fail("wire name of " + std::to_string(name.size()) + " bytes");
    std::size_t pos = 0;
    while (name[pos] != 0) {
        if (name[pos] > 63) return fail("wire name with a label length byte of " + std::to_string(name[pos]));
        pos += std::size_t{1} + name[pos];
        if (pos >= name.size()) return fail("wire name without its root label");
    }
    if (pos + 1 != name.size()) return fail("wire name with bytes past its root label");

    std::size_t offset = 0;
    const auto read = dns::readName(name, offset);
    if (!read) return fail("wire name read back", read.error());
    if (offset != name.size() || !std::ranges::equal(*read, name)) return fail("wire name reads back differently");
    return {};
}

}  // namespace ovelund::fuzz
