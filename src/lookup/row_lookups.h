#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "files/entry_list.h"
#include "lookup/row_source.h"
#include "net/loop.h"
#include "session/session.h"

namespace ovelund {

// One loop's rows, each looked up as a chain of two queries that continue
// on the loop: the address query, then the TXT query of its ASN name. At
// most `capacity` rows are under way at once; a row that ends claims the
// next. Stops the loop once its rows are done and no more can be claimed.
class RowLookups {
public:
    // `session` is the loop's resolver, or why there is none: then every
    // row fails with "can't create an upstream: <why>".
    RowLookups(net::Loop& loop, Result<session::Session*> session, RowSource& rows, EntryList& entries,
               std::int64_t ipVersion, std::size_t capacity);

    // Claims the first rows; the rest follow as rows end, inside loop.run().
    void start();

private:
    void claimRows();
    void lookUp(std::size_t index);
    void ask(session::Question question, session::Done done);
    void addressAnswered(std::size_t index, Result<dns::Message> reply);
    void asnAnswered(std::size_t index, const std::string& address, const std::string& name,
                     Result<dns::Message> reply);
    void rowEnded();

    net::Loop& loop_;
    Result<session::Session*> session_;
    RowSource& rows_;
    EntryList& entries_;
    std::int64_t ipVersion_;
    dns::RecordType addressType_;
    std::size_t capacity_;
    std::size_t underWay_ = 0;
};

}  // namespace ovelund
