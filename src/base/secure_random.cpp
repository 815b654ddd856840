#include "base/secure_random.h"

#include <algorithm>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace ovelund {

Status fillSecureRandom(std::span<std::uint8_t> buffer)
{
    // GnuTLS's generator is seeded from the system's source and reseeds
    // itself; it hands out bytes without a system call per query.
    if (const int failed = gnutls_rnd(GNUTLS_RND_RANDOM, buffer.data(), buffer.size()); failed < 0) {
        return fail(std::string("reading random bytes: ") + gnutls_strerror(failed));
    }
    return {};
}

Status SecureRandomBytes::fill(std::span<std::uint8_t> buffer)
{
    if (buffer.size() > block_.size()) return fillSecureRandom(buffer);
    if (block_.size() - used_ < buffer.size()) {
        if (auto filled = fillSecureRandom(block_); !filled) return filled;
        used_ = 0;
    }
    const auto taken = std::span(block_).subspan(used_, buffer.size());
    std::ranges::copy(taken, buffer.begin());
    // Not left behind once handed out.
    std::ranges::fill(taken, std::uint8_t{0});
    used_ += buffer.size();
    return {};
}

}  // namespace ovelund
