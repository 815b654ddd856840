/*
 * Carries one DNS query and its reply over a connected byte stream, each preceded by a 2-byte
 * length. The caller runs checkFramable before connecting, then exchangeFramed writes the frame,
 * reads the length and that many bytes, and matches the identifiers before parsing. One deadline
 * is passed to every send and receive.
 */
#include "dns/framed_exchange.h"

#include <array>
#include <string>

#include "dns/wire.h"

namespace ovelund::dns {
namespace {

constexpr std::size_t headerSize = 12;

// Reads until the buffer is full: a frame may arrive in any number of pieces.
Status receiveExactly(ByteStream& stream, std::span<std::uint8_t> buffer, const Deadline& deadline)
{
    while (!buffer.empty()) {
        auto got = stream.receive(buffer, deadline);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return fail("connection closed before the whole reply arrived");
        // Drops the part just filled; a 2-byte length that arrives one byte at a time takes two
        // rounds.
        buffer = buffer.subspan(*got);
    }
    return {};
}

}  // namespace

Status checkFramable(std::span<const std::uint8_t> query)
{
    if (query.size() < headerSize || query.size() > maxMessageSize) {
        return fail("invalid query: a message of " + std::to_string(query.size()) + " bytes");
    }
    return {};
}

Result<Message> exchangeFramed(ByteStream& stream, std::span<const std::uint8_t> query, const Deadline& deadline,
                               std::string_view connection)
{
    const auto context = [connection](std::string_view operation) {
        return std::string(operation) + " " + std::string(connection);
    };

    Bytes frame;
    frame.reserve(2 + query.size());
    // The cast loses nothing, since checkFramable has limited the size to 65535.
    appendU16(frame, static_cast<std::uint16_t>(query.size()));
    frame.insert(frame.end(), query.begin(), query.end());
    if (auto sent = stream.send(frame, deadline); !sent) return fail(context("write"), sent.error());

    std::array<std::uint8_t, 2> length{};
    if (auto read = receiveExactly(stream, length, deadline); !read) return fail(context("read"), read.error());
    // The length sizes the buffer, so a reply can take at most 65535 bytes. A length of 0 reads
    // nothing more.
    Bytes reply(readU16(length, 0));
    if (auto read = receiveExactly(stream, reply, deadline); !read) return fail(context("read"), read.error());

    const std::uint16_t asked = readU16(query, 0);
    // A reply under 2 bytes has no identifier to compare and is left to parseMessage.
    if (reply.size() >= 2 && readU16(reply, 0) != asked) {
        return fail(context("read") + ": reply identifier " + std::to_string(readU16(reply, 0)) +
                    " does not match the query's " + std::to_string(asked));
    }
    auto message = parseMessage(reply);
    if (!message) return fail(context("read") + ": invalid reply", message.error());
    return message;
}

}  // namespace ovelund::dns
