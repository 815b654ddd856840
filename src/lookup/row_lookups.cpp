#include "lookup/row_lookups.h"

#include <utility>

#include "dns/idna.h"
#include "lookup/answer_views.h"
#include "lookup/lookup_steps.h"

namespace ovelund {
namespace {

// The type of the address query: A for 4, AAAA for 6, 0 for anything else.
dns::RecordType addressTypeFor(std::int64_t ipVersion)
{
    switch (ipVersion) {
    case 4: return dns::RecordType::A;
    case 6: return dns::RecordType::AAAA;
    default: return dns::RecordType{0};
    }
}

// A failed query's error: "can't resolve '<name>': <cause>".
Error resolveError(std::string_view name, const Error& cause)
{
    return wrap("can't resolve '" + std::string(name) + "'", cause);
}

}  // namespace

RowLookups::RowLookups(net::Loop& loop, Result<session::Session*> session, RowSource& rows, EntryList& entries,
                       std::int64_t ipVersion, std::size_t capacity)
    : loop_(loop), session_(std::move(session)), rows_(rows), entries_(entries), ipVersion_(ipVersion),
      addressType_(addressTypeFor(ipVersion)), capacity_(capacity)
{
}

void RowLookups::start()
{
    claimRows();
    if (underWay_ == 0) loop_.stop();
}

void RowLookups::claimRows()
{
    std::size_t index = 0;
    while (underWay_ < capacity_ && rows_.claim(index)) {
        ++underWay_;
        lookUp(index);
    }
}

void RowLookups::lookUp(std::size_t index)
{
    session::Done done = [this, index](Result<dns::Message> reply) { addressAnswered(index, std::move(reply)); };
    // The row keeps the host as the list gave it; the question carries the
    // name the resolver knows it by.
    auto name = dns::lookupName(entries_.url(index));
    if (!name) return session::failFromLoop(loop_, std::move(done), name.error());
    ask({std::move(*name), addressType_}, std::move(done));
}

void RowLookups::ask(session::Question question, session::Done done)
{
    if (session_) return (*session_)->query(question, std::move(done));
    session::failFromLoop(loop_, std::move(done), wrap("can't create an upstream", session_.error()));
}

void RowLookups::addressAnswered(std::size_t index, Result<dns::Message> reply)
{
    // A resolver that cannot be made fails without the name's context.
    const auto answers = [&]() -> Result<std::vector<dnsResponse>> {
        if (!reply) {
            if (!session_) return std::unexpected(reply.error());
            return std::unexpected(resolveError(entries_.url(index), reply.error()));
        }
        return addressAnswers(*reply);
    }();
    auto next = afterAddressLookup(entries_, index, answers, ipVersion_);
    if (!next) return rowEnded();
    std::string name = next->name;
    ask({name, dns::RecordType::TXT}, [this, index, asn = std::move(*next)](Result<dns::Message> txt) mutable {
        asnAnswered(index, asn.address, asn.name, std::move(txt));
    });
}

void RowLookups::asnAnswered(std::size_t index, const std::string& address, const std::string& name,
                             Result<dns::Message> reply)
{
    if (!reply) {
        const Error error = session_ ? resolveError(name, reply.error()) : reply.error();
        afterAsnLookup(entries_, index, address, std::unexpected(error));
    } else {
        afterAsnLookup(entries_, index, address, txtAnswers(*reply));
    }
    rowEnded();
}

void RowLookups::rowEnded()
{
    --underWay_;
    claimRows();
    if (underWay_ == 0) loop_.stop();
}

}  // namespace ovelund
