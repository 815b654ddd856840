#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "session/dnscrypt/dnscrypt_box.h"
#include "session/frame_reader.h"
#include "session/pending_queries.h"

namespace ovelund::session {

// One query sent again over a TCP connection of its own, after its reply
// over UDP came truncated: the sealed query behind its 2-byte length, with
// padding of a random length, and one sealed reply read back, all by the
// query's deadline. Truncation is rare, so no connection is kept.
class DnscryptTcpExchange {
public:
    // Called once, from the loop, when the query has been answered or has
    // failed; the exchange may be destroyed then.
    using Ended = std::move_only_function<void()>;

    DnscryptTcpExchange(net::Loop& loop, const net::Endpoint& server, std::shared_ptr<const DnscryptBox> box,
                        PendingQuery query, Ended ended);
    ~DnscryptTcpExchange();
    DnscryptTcpExchange(const DnscryptTcpExchange&) = delete;
    DnscryptTcpExchange& operator=(const DnscryptTcpExchange&) = delete;

private:
    Status begin();
    void onReady();
    Status writeQuery();
    void readReply();
    void finish(Result<dns::Message> outcome);
    std::string context(std::string_view operation) const;

    net::Loop& loop_;
    net::Endpoint server_;
    std::shared_ptr<const DnscryptBox> box_;
    PendingQuery query_;
    Ended ended_;
    std::optional<net::Socket> socket_;
    bool connected_ = false;
    std::uint16_t identifier_ = 0;
    DnscryptClientNonce nonce_{};
    dns::Bytes frame_;
    std::size_t written_ = 0;
    FrameReader reader_;
    net::Loop::TimerId deadlineTimer_;
};

}  // namespace ovelund::session
