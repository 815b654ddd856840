#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund::dns {

// The name to ask the resolver for a host as the list gave it: an ASCII
// host as it stands (A-labels and letter case included), a host with other
// characters in its A-label form, as browsers make it (IDNA 2008 with the
// UTS #46 mapping, non-transitional: "BÜCHER.test" asks for
// "xn--bcher-kva.test"). Fails with the library's reason when the host has
// no such form (a disallowed character, invalid UTF-8, a label too long).
Result<std::string> lookupName(std::string_view host);

}  // namespace ovelund::dns
