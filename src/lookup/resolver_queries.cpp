#include "lookup/resolver_queries.h"

namespace ovelund {

dns::RecordType addressTypeFor(std::int64_t ipVersion)
{
    switch (ipVersion) {
    case 4: return dns::RecordType::A;
    case 6: return dns::RecordType::AAAA;
    default: return dns::RecordType{0};
    }
}

Error resolveError(std::string_view name, const Error& cause)
{
    return wrap("can't resolve '" + std::string{name} + "'", cause);
}

ResolverQueries::ResolverQueries(const std::string& resolver, std::int64_t timeout, std::int64_t ipVersion)
    : resolver_(dns::parseServerAddress(resolver)), options_{.timeout = timeout}, addressType_(addressTypeFor(ipVersion))
{
}

Result<dns::Message> ResolverQueries::query(std::string_view name, dns::RecordType type) const
{
    if (!resolver_) return fail("can't create an upstream", resolver_.error());
    auto client = dns::makeResolverClient(*resolver_, options_);
    if (!client) return fail("can't create an upstream", client.error());

    auto message = dns::buildQuery(name, type);
    if (!message) return std::unexpected(resolveError(name, message.error()));
    auto reply = (*client)->exchange(*message);
    if (!reply) return std::unexpected(resolveError(name, reply.error()));
    return reply;
}

Result<std::vector<dnsResponse>> ResolverQueries::dnsLookup(std::string_view name) const
{
    auto reply = query(name, addressType_);
    if (!reply) return std::unexpected(reply.error());
    return addressAnswers(*reply);
}

Result<std::vector<dnsResponseTXT>> ResolverQueries::asnLookup(std::string_view name) const
{
    auto reply = query(name, dns::RecordType::TXT);
    if (!reply) return std::unexpected(reply.error());
    return txtAnswers(*reply);
}

}  // namespace ovelund
