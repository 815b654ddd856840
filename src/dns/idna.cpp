#include "dns/idna.h"

#include <cstdint>
#include <memory>

#include <idn2.h>

namespace ovelund::dns {

namespace {

struct Idn2Free {
    void operator()(std::uint8_t* text) const noexcept { idn2_free(text); }
};

// Every byte looked at, without an early way out: the loop vectorises.
bool isAscii(std::string_view text)
{
    unsigned char bits = 0;
    for (const char c : text) bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

}  // namespace

Result<std::string> lookupName(std::string_view host)
{
    // Most hosts are ASCII: they skip the library, and its mapping, which
    // would also lower their case.
    if (isAscii(host)) return std::string{host};

    // The library reads a NUL-terminated text; a NUL inside ends the host
    // there, which the list reader never lets through anyway.
    const std::string input{host};
    std::uint8_t* output = nullptr;
    const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &output,
                                      IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<std::uint8_t, Idn2Free> owned{output};
    if (status != IDN2_OK) return fail(std::string{"can't convert to an A-label: "} + idn2_strerror(status));
    return std::string{reinterpret_cast<const char*>(owned.get())};
}

}  // namespace ovelund::dns
