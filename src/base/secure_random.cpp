#include "base/secure_random.h"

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

}  // namespace ovelund
