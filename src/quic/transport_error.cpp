/*
 * Words the numeric error codes of QUIC for messages. transportErrorText() looks a code up in the
 * table, then tries the range of TLS alerts, and otherwise gives the bare number. namedCode()
 * joins a name and its number, and serves names from elsewhere too.
 */
#include "quic/transport_error.h"

#include <array>
#include <cstdio>
#include <string_view>

#include <gnutls/gnutls.h>

#include "base/ascii_case.h"

namespace ovelund::quic {
namespace {

// The transport error codes of QUIC version 1, indexed by code.
constexpr std::array<std::string_view, 17> transportErrorNames = {
    "NO_ERROR",           "INTERNAL_ERROR",        "CONNECTION_REFUSED",       "FLOW_CONTROL_ERROR",
    "STREAM_LIMIT_ERROR", "STREAM_STATE_ERROR",    "FINAL_SIZE_ERROR",         "FRAME_ENCODING_ERROR",
    "TRANSPORT_PARAMETER_ERROR", "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN",
    "APPLICATION_ERROR",  "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR",        "AEAD_LIMIT_REACHED",
    "NO_VIABLE_PATH",
};

// TLS alerts travel as 0x100 plus the alert number.
constexpr std::uint64_t cryptoErrorBase = 0x100;
// One past the last code of the range: an alert number is one byte, so the codes run from 0x100 to
// 0x1ff.
constexpr std::uint64_t cryptoErrorEnd = 0x200;

std::string hex(std::uint64_t code)
{
    // The longest text is "0x", 16 digits and the closing zero, 19 characters in all.
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(code));
    return text.data();
}

// The alert as TLS names it ("no_application_protocol"), from GnuTLS's
// "GNUTLS_A_NO_APPLICATION_PROTOCOL".
std::string alertText(gnutls_alert_description_t alert)
{
    const char* name = gnutls_alert_get_strname(alert);
    // GnuTLS has no name for some numbers; the empty text makes transportErrorText() say
    // CRYPTO_ERROR alone.
    if (name == nullptr) return {};
    std::string_view text(name);
    constexpr std::string_view prefix = "GNUTLS_A_";
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return asciiLower(text);
}

}  // namespace

std::string namedCode(const std::string& name, std::uint64_t code)
{
    if (name.empty()) return hex(code);
    return name + " (" + hex(code) + ")";
}

std::string transportErrorText(std::uint64_t code)
{
    if (code < transportErrorNames.size()) return namedCode(std::string(transportErrorNames[code]), code);
    // 0x178 less 0x100 is alert 120, giving "CRYPTO_ERROR no_application_protocol (0x178)". A code
    // between the table and this range, such as 0x11, stays a bare number.
    if (code >= cryptoErrorBase && code < cryptoErrorEnd) {
        const auto alert = static_cast<gnutls_alert_description_t>(code - cryptoErrorBase);
        return namedCode(alertText(alert).empty() ? "CRYPTO_ERROR" : "CRYPTO_ERROR " + alertText(alert), code);
    }
    return hex(code);
}

}  // namespace ovelund::quic
