#include "base/secure_random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/system_error.h"

namespace ovelund {

Status fillSecureRandom(std::span<std::uint8_t> buffer)
{
    // getrandom may return fewer bytes than asked, or be interrupted by a
    // signal before it returns any.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("reading random bytes: " + systemReason(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace ovelund
