#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "dns/deadline.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/server_connector.h"
#include "dns/socket.h"
#include "dns/wire.h"

namespace ovelund::dns {

// Many UDP exchanges with one server at once, all driven by the thread that
// owns this object, each over a socket of its own and by the rules of
// UdpClient: datagrams with another identifier or from another source are
// waited past; a truncated reply, or one to another question, has its query
// sent again over TCP (that retry waits on its own, within its time limit).
class UdpExchanges {
public:
    using Done = std::function<void(Result<Message>)>;

    UdpExchanges(const ServerAddress& server, std::int64_t timeout) : server_(server), timeout_(timeout) {}

    // Sends a query; `done` gets the reply or the error once there is one, on
    // this thread, from within start() itself when the query cannot be sent.
    void start(std::span<const std::uint8_t> query, Done done);

    std::size_t inFlight() const { return pending_.size(); }

    // Waits until some exchange has its reply or reaches its time limit, and
    // finishes those; `done` may start new exchanges.
    void progress();

private:
    struct Pending {
        Socket socket;
        Bytes query;
        Message asked;
        Deadline deadline;
        Done done;
    };

    // Nothing when the exchange still waits.
    std::optional<Result<Message>> readReplies(Pending& exchange);

    ServerConnector server_;
    std::int64_t timeout_;
    std::vector<Pending> pending_;
};

}  // namespace ovelund::dns
