#include <string>

#include "base/base64url.h"
#include "base/quote.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "dns/stamp.h"

namespace ovelund::fuzz {

// A stamp's payload, read and turned into the server it names. The first
// byte says whether the rest is the payload's text as it is, or the stamp's
// bytes, which are then written in base64url first: that reaches the fields
// far more often, and the stamp reader must take whatever text
// encodeBase64Url writes.
Status checkDnsStamp(std::span<const std::uint8_t> input)
{
    FuzzInput in(input);
    const bool fromText = in.takeByte() % 2 == 1;
    const std::string payload = fromText ? std::string(in.restText()) : encodeBase64Url(in.rest());
    const auto stamp = dns::decodeStamp(payload);
    if (!stamp) {
        if (!fromText && stamp.error().text().starts_with("failed to parse sdns://" + payload + ": invalid base64url"))
            return fail("stamp " + quote(payload) + " as encodeBase64Url wrote it: " + stamp.error().text());
        return {};
    }
    (void)dns::stampServer(*stamp);
    return {};
}

}  // namespace ovelund::fuzz
