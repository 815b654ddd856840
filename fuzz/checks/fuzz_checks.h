#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace ovelund::fuzz {

// Each check runs one parser on an input of any bytes and fails when a
// property that must hold for every input does not; a memory fault or
// undefined behaviour is left to the sanitizers. The fuzzers and the corpus
// replay test call the same checks.
using Check = Status (*)(std::span<const std::uint8_t> input);

Status checkCsvReader(std::span<const std::uint8_t> input);
Status checkUrl(std::span<const std::uint8_t> input);
Status checkResolverAddress(std::span<const std::uint8_t> input);
Status checkDnsMessage(std::span<const std::uint8_t> input);
Status checkDnsName(std::span<const std::uint8_t> input);
Status checkIpAddress(std::span<const std::uint8_t> input);
Status checkDurationText(std::span<const std::uint8_t> input);
Status checkParseInt(std::span<const std::uint8_t> input);
Status checkFrameReader(std::span<const std::uint8_t> input);
Status checkReplyMatch(std::span<const std::uint8_t> input);
Status checkDnsStamp(std::span<const std::uint8_t> input);
Status checkDnscryptCertificate(std::span<const std::uint8_t> input);
Status checkReportReader(std::span<const std::uint8_t> input);
Status checkListRoundTrip(std::span<const std::uint8_t> input);

struct FuzzTarget {
    std::string_view name;  // of the fuzzer, and of its folder in fuzz/corpus/
    Check check;
};

inline constexpr std::array<FuzzTarget, 14> fuzzTargets{{
    {"csv_reader", checkCsvReader},
    {"url", checkUrl},
    {"resolver_address", checkResolverAddress},
    {"dns_message", checkDnsMessage},
    {"dns_name", checkDnsName},
    {"ip_address", checkIpAddress},
    {"duration_text", checkDurationText},
    {"parse_int", checkParseInt},
    {"frame_reader", checkFrameReader},
    {"reply_match", checkReplyMatch},
    {"dns_stamp", checkDnsStamp},
    {"dnscrypt_certificate", checkDnscryptCertificate},
    {"report_reader", checkReportReader},
    {"list_round_trip", checkListRoundTrip},
}};

}  // namespace ovelund::fuzz
