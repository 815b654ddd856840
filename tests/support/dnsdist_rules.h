#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund::testing {

// The answers of the test server (DnsdistServer), names case-insensitive.
//
// Host names under ovelund.test, for A and AAAA queries; a name given only
// one family answers the other, and every type not listed, with an empty
// NOERROR:
//
//   name                     A                      AAAA
//   v4.ovelund.test          192.0.2.1              -
//   v6.ovelund.test          -                      2001:db8::1
//   dual.ovelund.test        192.0.2.2              2001:db8::2
//   mapped.ovelund.test      -                      ::ffff:192.0.2.1
//   alias.ovelund.test       CNAME dual.ovelund.test. alone, for every type
//   alias-a.ovelund.test     CNAME dual.ovelund.test., then A 192.0.2.2 or
//                            AAAA 2001:db8::2 (CNAME alone for other types);
//                            served by the backend (backendAnswer), so only
//                            with one; REFUSED without
//   missing.ovelund.test     NXDOMAIN, every type
//   nodata.ovelund.test      empty NOERROR, every type
//   truncated.ovelund.test   over UDP: TC=1 and no records; over TCP:
//                            192.0.2.3              2001:db8::3
//   drop.ovelund.test        over UDP no answer at all; over TCP the
//                            connection is closed at once; over HTTPS
//                            HTTP status 403, the connection kept
//   slow.ovelund.test        192.0.2.4              2001:db8::4
//                            over UDP after slowAnswerDelay, over TCP at once
//   txt-two.ovelund.test     192.0.2.5              2001:db8::5
//   txt-empty.ovelund.test   192.0.2.6              2001:db8::6
//   txt-space.ovelund.test   192.0.2.7              2001:db8::7
//   txt-word.ovelund.test    192.0.2.8              2001:db8::8
//   txt-none.ovelund.test    192.0.2.9              2001:db8::9
//   <any>.bench.ovelund.test 192.0.2.100            2001:db8::100
//                            (the bench name itself included)
//
// TXT under the IP-to-ASN zones (asnZoneV4 and asnZoneV6) for the reversed
// form of each address above (::ffff:192.0.2.1 being 192.0.2.1); other types
// there get an empty NOERROR:
//
//   address        strings of the one TXT record
//   192.0.2.1      "64500 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::1    "64501 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//   192.0.2.2      "64502 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::2    "64503 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//   192.0.2.3      "64504 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::3    "64505 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//   192.0.2.4      "64506 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::4    "64507 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//   192.0.2.5      "64508 | 192.0.2.0/24 | ZZ | test", "2020-01-01"
//   2001:db8::5    "64509 | 2001:db8::/32 | ZZ | test", "2020-01-01"
//   192.0.2.6      "" (one empty string)
//   2001:db8::6    ""
//   192.0.2.7      " 64510 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::7    " 64511 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//   192.0.2.8      "64512" (no space)
//   2001:db8::8    "64513"
//   192.0.2.9      no TXT record: empty NOERROR
//   2001:db8::9    no TXT record: empty NOERROR
//   192.0.2.100    "64600 | 192.0.2.0/24 | ZZ | test | 2020-01-01"
//   2001:db8::100  "64601 | 2001:db8::/32 | ZZ | test | 2020-01-01"
//
// Every other name and type: REFUSED, at once.
//
// Each address has an AS number of its own, so a report shows which address
// of which entry was looked up.

inline constexpr std::chrono::milliseconds slowAnswerDelay{1500};

// The table's data for every server that serves it (dnsdist, UnboundServer):
// the names whose A and AAAA answers are their addresses alone, and the TXT
// records under the IP-to-ASN zones.
struct TestHost {
    std::string_view label;  // under ovelund.test
    std::vector<std::string_view> addresses;
    bool namesBelow = false;  // every name below it answers the same
};
const std::vector<TestHost>& testHosts();

struct AsnRecord {
    std::string_view address;
    // The strings of its one TXT record; none when the name has no record.
    std::optional<std::vector<std::string_view>> strings;
};
const std::vector<AsnRecord>& asnRecords();

// The rules in dnsdist's configuration language, to follow the listeners;
// with `withBackend` the backend's names go to the server pool "backend".
std::string dnsdistRules(bool withBackend);

// The backend's reply to a query that the rules route to it: for alias-a its
// answer of the table, REFUSED for other names. Nothing for bytes that are no
// query.
std::optional<std::vector<std::uint8_t>> backendAnswer(std::span<const std::uint8_t> query);

}  // namespace ovelund::testing
