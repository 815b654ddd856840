#pragma once

#include <string>
#include <string_view>

namespace ovelund::tls {

// GnuTLS's text for an error code, in the style of the other reasons here:
// first letter in lower case, no final full stop ("error while reading file").
std::string tlsReason(int errorCode);

// Any of GnuTLS's sentences in that style.
std::string reasonText(std::string_view sentence);

// The error of an X.509 certificate chain that did not pass, from GnuTLS's
// verification status: "certificate verification failed: <why>".
std::string certificateFailure(unsigned verificationStatus);

}  // namespace ovelund::tls
