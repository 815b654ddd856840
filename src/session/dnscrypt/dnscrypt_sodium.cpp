#include "session/dnscrypt/dnscrypt_sodium.h"

namespace ovelund::session {

Status initialiseSodium()
{
    // sodium_init is itself safe to call from threads at once; the result
    // is kept so that later calls cost nothing.
    static const int outcome = sodium_init();
    if (outcome < 0) return fail("libsodium could not be initialised");
    return {};
}

}  // namespace ovelund::session
