#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dns/client.h"
#include "dns/query.h"
#include "lookup/lookup_worker.h"

namespace ovelund {

// The type of the address query: A for 4, AAAA for 6, 0 for anything else.
dns::RecordType addressTypeFor(std::int64_t ipVersion);

// A failed query's error: "can't resolve '<name>': <cause>".
Error resolveError(std::string_view name, const Error& cause);

// The address and TXT queries of a lookup, each over a client of its own
// made from the resolver address and closed when the query returns.
class ResolverQueries final : public Queries {
public:
    ResolverQueries(const std::string& resolver, std::int64_t timeout, std::int64_t ipVersion);

    // A (ipVersion 4) or AAAA (6) records of a host name.
    Result<std::vector<dnsResponse>> dnsLookup(std::string_view name) const override;
    // TXT records of an absolute name.
    Result<std::vector<dnsResponseTXT>> asnLookup(std::string_view name) const override;

private:
    Result<dns::Message> query(std::string_view name, dns::RecordType type) const;

    // Read once; a resolver address that cannot be read fails every query alike.
    Result<dns::ServerAddress> resolver_;
    dns::clientOptions options_;
    dns::RecordType addressType_;
};

}  // namespace ovelund
