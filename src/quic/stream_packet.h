#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include <ngtcp2/ngtcp2.h>

#include "base/error.h"
#include "quic/quic_application.h"

namespace ovelund::quic {

// Why no packet could be written: the stack's error, or the application's
// when it refused what was sent.
struct PacketFailure {
    int libraryError = 0;
    std::optional<Error> application;
};

// The step every QUIC endpoint here takes to send: the next packet into
// `packet`, filled with as much of what `application` has for its streams
// as fits (nextToSend(), sent(), sendBlocked(), sendShut() of the client's
// QuicApplication or of a server's) and whatever the stack has to send
// itself. Gives its size, 0 when there is nothing to send.
template <typename Application>
std::expected<std::size_t, PacketFailure> writeStreamPacket(ngtcp2_conn* connection, Application& application,
                                                            std::span<std::uint8_t> packet, std::uint64_t now)
{
    for (;;) {
        const OutgoingData data = application.nextToSend();
        ngtcp2_vec piece{const_cast<std::uint8_t*>(data.bytes.data()), data.bytes.size()};
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (data.fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        ngtcp2_ssize accepted = -1;
        const ngtcp2_ssize written = ngtcp2_conn_writev_stream(
            connection, nullptr, nullptr, packet.data(), packet.size(), &accepted, flags, data.stream,
            data.stream < 0 ? nullptr : &piece, data.stream < 0 ? 0 : 1, now);
        if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
            application.sendBlocked(data.stream);
            continue;
        }
        if (written == NGTCP2_ERR_STREAM_SHUT_WR) {
            application.sendShut(data.stream);
            continue;
        }
        if (written < 0 && written != NGTCP2_ERR_WRITE_MORE) {
            return std::unexpected(PacketFailure{static_cast<int>(written), std::nullopt});
        }
        if (accepted >= 0) {
            if (auto taken = application.sent(data.stream, static_cast<std::size_t>(accepted)); !taken) {
                return std::unexpected(PacketFailure{0, std::move(taken.error())});
            }
        }
        // The packet has room for more of the streams' data.
        if (written == NGTCP2_ERR_WRITE_MORE) continue;
        return static_cast<std::size_t>(written);
    }
}

}  // namespace ovelund::quic
