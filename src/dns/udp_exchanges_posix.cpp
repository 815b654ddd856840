#include "dns/udp_exchanges.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include <poll.h>

#include "base/system_error.h"
#include "dns/endpoint.h"
#include "dns/tcp_transport.h"
#include "dns/udp_reply.h"

namespace ovelund::dns {

namespace {

std::string readContext(const Socket& socket) { return "read udp " + endpointText(socket.peer()); }

}  // namespace

void UdpExchanges::start(std::span<const std::uint8_t> query, Done done)
{
    const Deadline deadline = Deadline::after(timeout_);
    auto asked = parseMessage(query);
    if (!asked) return done(fail("invalid query", asked.error()));
    auto socket = server_.connect(SocketType::datagram, deadline);
    if (!socket) return done(std::unexpected(socket.error()));
    if (auto sent = socket->send(query, deadline); !sent) {
        return done(fail("write udp " + endpointText(socket->peer()), sent.error()));
    }
    pending_.push_back(Pending{std::move(*socket), Bytes(query.begin(), query.end()), std::move(*asked), deadline,
                               std::move(done)});
}

std::optional<Result<Message>> UdpExchanges::readReplies(Pending& exchange)
{
    // Left uninitialised: only the bytes received are read.
    std::array<std::uint8_t, maxMessageSize> buffer;
    for (;;) {
        auto got = exchange.socket.tryReceiveDatagram(buffer);
        if (!got) return fail(readContext(exchange.socket), got.error());
        if (!*got) return std::nullopt;
        auto verdict = judgeUdpReply(std::span<const std::uint8_t>(buffer).first(**got), exchange.asked,
                                     readContext(exchange.socket));
        if (std::holds_alternative<NotTheReply>(verdict)) continue;
        if (std::holds_alternative<AskOverTcp>(verdict)) return exchangeOverTcp(server_, exchange.query, exchange.deadline);
        if (auto* error = std::get_if<Error>(&verdict)) return std::unexpected(std::move(*error));
        return std::move(std::get<Message>(verdict));
    }
}

void UdpExchanges::progress()
{
    if (pending_.empty()) return;

    std::vector<pollfd> waiting;
    waiting.reserve(pending_.size());
    auto nearest = pending_.front().deadline.remaining();
    for (const auto& exchange : pending_) {
        waiting.push_back(pollfd{exchange.socket.descriptor(), POLLIN, 0});
        nearest = std::min(nearest, exchange.deadline.remaining());
    }
    // Rounded up, so that a wait never ends just before a deadline.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(nearest).count();
    const int polled = ::poll(waiting.data(), waiting.size(), static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX)));
    if (polled < 0 && errno != EINTR) {
        const Error error("poll: " + systemReason(errno));
        for (auto& exchange : pending_) exchange.done(std::unexpected(error));
        pending_.clear();
        return;
    }

    // Finished exchanges leave the list before their `done` runs, since it
    // may start new ones.
    std::vector<std::pair<Done, Result<Message>>> finished;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& exchange = pending_[i];
        std::optional<Result<Message>> outcome;
        if (waiting[i].revents != 0) outcome = readReplies(exchange);
        if (!outcome && exchange.deadline.passed()) {
            outcome = fail(readContext(exchange.socket) + ": " + std::string(timedOutReason));
        }
        if (outcome) {
            finished.emplace_back(std::move(exchange.done), std::move(*outcome));
        } else {
            if (kept != i) pending_[kept] = std::move(exchange);
            ++kept;
        }
    }
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(kept), pending_.end());
    for (auto& [done, outcome] : finished) done(std::move(outcome));
}

}  // namespace ovelund::dns
