#include "session/udp/udp_socket_pool.h"

#include <algorithm>
#include <utility>

namespace ovelund::session {

UdpSocketPool::UdpSocketPool(net::Loop& loop, std::vector<net::Endpoint> endpoints, std::size_t size,
                             Readable readable)
    : loop_(loop), endpoints_(std::move(endpoints)), slots_(std::max<std::size_t>(size, 1)),
      readable_(std::move(readable))
{
}

UdpSocketPool::~UdpSocketPool() { watch(false); }

Result<net::Socket*> UdpSocketPool::open(std::uint32_t slot)
{
    Slot& at = slots_[slot];
    if (at.socket) return &*at.socket;
    if (!ready_) {
        auto made = net::ReadySet::make(loop_);
        if (!made) return std::unexpected(made.error());
        ready_.emplace(std::move(*made));
    }
    std::optional<Error> firstError;
    for (const net::Endpoint& endpoint : endpoints_) {
        auto socket = net::Socket::startConnect(endpoint, net::SocketType::datagram);
        if (!socket) {
            if (!firstError) firstError = wrap("connect udp " + net::endpointText(endpoint), socket.error());
            continue;
        }
        if (auto added = ready_->add(socket->descriptor(), slot); !added) {
            return std::unexpected(wrap("connect udp " + net::endpointText(endpoint), added.error()));
        }
        at.socket.emplace(std::move(*socket));
        return &*at.socket;
    }
    if (!firstError) return ovelund::fail("connect udp: no address");
    return std::unexpected(std::move(*firstError));
}

void UdpSocketPool::close(std::uint32_t slot)
{
    Slot& at = slots_[slot];
    if (!at.socket) return;
    ready_->remove(at.socket->descriptor());
    at.socket.reset();
}

bool UdpSocketPool::usedLately(std::uint32_t slot, std::uint16_t identifier) const
{
    return std::ranges::find(slots_[slot].lately, identifier) != slots_[slot].lately.end();
}

void UdpSocketPool::used(std::uint32_t slot, std::uint16_t identifier)
{
    Slot& at = slots_[slot];
    at.lately[at.next] = identifier;
    at.next = (at.next + 1) % keptIdentifiers;
}

void UdpSocketPool::watch(bool on)
{
    if (on == watched_ || !ready_) return;
    watched_ = on;
    if (on) {
        ready_->watch([this] { dispatchReady(); });
    } else {
        ready_->unwatch();
    }
}

void UdpSocketPool::dispatchReady()
{
    std::array<std::uint32_t, 64> slots;
    auto ready = ready_->ready(slots);
    // A wait that fails is tried again at the next round.
    if (!ready) return;
    for (std::size_t index = 0; index < *ready; ++index) {
        // Closed by an earlier one's reading.
        if (isOpen(slots[index])) readable_(slots[index]);
    }
}

}  // namespace ovelund::session
