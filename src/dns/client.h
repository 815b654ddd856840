#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "dns/message.h"
#include "dns/server_address.h"

namespace ovelund::dns {

struct clientOptions {
    // Bounds each whole exchange, connection set-up included, in nanoseconds.
    // Zero or below makes every exchange time out at once.
    std::int64_t timeout = 0;
};

// One resolver, reached over the transport that its address names. Holds no
// connection between exchanges; whatever it holds goes with it.
class resolverClient {
public:
    virtual ~resolverClient() = default;

    // Sends a query in wire form and returns the parsed reply, whatever its
    // response code: a name error is a reply, not an error.
    virtual Result<Message> exchange(std::span<const std::uint8_t> query) = 0;
};

// A client for a resolver address in the normal form ("udp://192.0.2.1:53",
// "tcp://[2001:db8::1]", "udp://dns.example", "tls://dns.example",
// "https://dns.example/dns-query"; see parseServerAddress for the forms and
// their errors). Schemes whose transport is not built in are
// recognised and refused with the reason.
Result<std::unique_ptr<resolverClient>> makeResolverClient(std::string_view address, const clientOptions& options);

// The same for an address read already: what a program that makes a client
// per query for one resolver uses, so that it reads the address only once.
Result<std::unique_ptr<resolverClient>> makeResolverClient(const ServerAddress& server, const clientOptions& options);

}  // namespace ovelund::dns
