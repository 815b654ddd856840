#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "dns/message.h"
#include "dns/wire.h"
#include "support/dns_reply.h"

namespace ovelund::bench {

// The part of the test server's table (support/dnsdist_rules.h) that the
// benchmarks ask, answered as its rules answer it: any name at or below
// bench.ovelund.test gets its addresses for A and AAAA, the TXT names of
// those addresses under the IP-to-ASN zones their records, other types of
// these names an empty NOERROR, every other name REFUSED.
class BenchZone {
public:
    static Result<BenchZone> make();

    // The reply to a plain query: its identifier, opcode, RD and question,
    // QR and RA set. Nothing for a message that is no query of one question,
    // which the server drops. A reply of more than `largest` bytes goes
    // without its answers and with TC set instead, for the client to ask
    // again over TCP.
    std::optional<dns::Bytes> reply(std::span<const std::uint8_t> query,
                                    std::size_t largest = dns::maxMessageSize) const;

private:
    struct Name {
        dns::Bytes name;  // wire form
        std::vector<testing::AnswerRecord> records;
    };

    BenchZone() = default;
    // The records of a name of the zone, or nothing for a name outside it.
    const std::vector<testing::AnswerRecord>* recordsOf(std::span<const std::uint8_t> name) const;

    Name hosts_;  // the name the names below it answer as
    std::vector<Name> asnNames_;
};

// The query's header and its one question (`question`, parsed from it),
// without the records that may follow: what a reply repeats.
dns::Bytes questionAlone(std::span<const std::uint8_t> query, const dns::Question& question);

}  // namespace ovelund::bench
