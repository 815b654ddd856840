#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "dns/client.h"
#include "dns/deadline.h"
#include "dns/framed_exchange.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/server_connector.h"

namespace ovelund::dns {

// Plain DNS over TCP.
class TcpClient final : public resolverClient {
public:
    TcpClient(const ServerAddress& server, std::int64_t timeout) : server_(server), timeout_(timeout) {}

    Result<Message> exchange(std::span<const std::uint8_t> query) override;

private:
    ServerConnector server_;
    std::int64_t timeout_;
};

// One exchange over a new connection, each message behind its 2-byte length;
// also how UDP sends a query again. A reply with another identifier is an
// error.
Result<Message> exchangeOverTcp(ServerConnector& server, std::span<const std::uint8_t> query,
                                const Deadline& deadline);

}  // namespace ovelund::dns
