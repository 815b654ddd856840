#pragma once

#include <string>

namespace ovelund::dns {

// GnuTLS's text for an error code, in the style of the other reasons here:
// first letter in lower case, no final full stop ("error while reading file").
std::string tlsReason(int errorCode);

}  // namespace ovelund::dns
