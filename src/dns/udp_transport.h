#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "dns/client.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/server_connector.h"

namespace ovelund::dns {

// Plain DNS over UDP: a socket per exchange. Datagrams from another source
// or with another identifier are not replies to the query and are waited
// past. A reply that is truncated, or that asks another question, has the
// query sent again over TCP within the same time limit.
class UdpClient final : public resolverClient {
public:
    UdpClient(const ServerAddress& server, std::int64_t timeout) : server_(server), timeout_(timeout) {}

    Result<Message> exchange(std::span<const std::uint8_t> query) override;

private:
    ServerConnector server_;
    std::int64_t timeout_;
};

}  // namespace ovelund::dns
