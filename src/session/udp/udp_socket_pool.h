#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "net/ready_set.h"
#include "net/socket.h"

namespace ovelund::session {

// The UDP sockets a session's queries go from: `size` slots, each with a
// socket connected to the server from a port that the system draws (at
// random), opened when a query first picks the slot and kept from then on.
// Each query picks a slot at random, so that whoever cannot see the queries
// has to guess its port among the run's slots as well as its identifier;
// queries share a socket, which costs no socket made and closed per query.
// All are waited on together, and only while `watch` says so.
class UdpSocketPool {
public:
    // Called for each slot whose socket has datagrams, or an error, to read.
    using Readable = std::move_only_function<void(std::uint32_t slot)>;

    UdpSocketPool(net::Loop& loop, std::vector<net::Endpoint> endpoints, std::size_t size, Readable readable);
    ~UdpSocketPool();
    UdpSocketPool(const UdpSocketPool&) = delete;
    UdpSocketPool& operator=(const UdpSocketPool&) = delete;

    std::size_t size() const { return slots_.size(); }

    // The slot's socket, connected to the first of the server's addresses
    // that takes one, opened now unless it is already.
    Result<net::Socket*> open(std::uint32_t slot);
    // Only for a slot that is open.
    net::Socket& socket(std::uint32_t slot) { return *slots_[slot].socket; }
    bool isOpen(std::uint32_t slot) const { return slots_[slot].socket.has_value(); }
    // Closes the slot's socket, after an error on it; a later open makes
    // another, on another port.
    void close(std::uint32_t slot);

    // Whether the identifier went from this slot lately: a copy of its reply
    // may still come, and must not be taken for a later query's.
    bool usedLately(std::uint32_t slot, std::uint16_t identifier) const;
    void used(std::uint32_t slot, std::uint16_t identifier);

    // Whether the sockets are waited on: while queries are out.
    void watch(bool on);

private:
    static constexpr std::size_t keptIdentifiers = 8;
    struct Slot {
        std::optional<net::Socket> socket;
        std::array<std::uint16_t, keptIdentifiers> lately{};
        std::size_t next = 0;
    };

    void dispatchReady();

    net::Loop& loop_;
    std::vector<net::Endpoint> endpoints_;
    std::vector<Slot> slots_;
    Readable readable_;
    std::optional<net::ReadySet> ready_;  // made with the first socket
    bool watched_ = false;
};

}  // namespace ovelund::session
