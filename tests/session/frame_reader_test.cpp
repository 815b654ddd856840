#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "session/frame_reader.h"

namespace ovelund::session {
namespace {

using dns::Bytes;

// Feeds the stream to the reader in pieces of `piece` bytes and collects
// every message it cuts out.
std::vector<Bytes> readInPieces(const Bytes& stream, std::size_t piece, FrameReader& reader)
{
    std::vector<Bytes> messages;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t size = std::min(piece, stream.size() - at);
        auto room = reader.room(size);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), size, room.begin());
        reader.filled(size);
        while (auto message = reader.next()) messages.emplace_back(message->begin(), message->end());
    }
    return messages;
}

TEST(FrameReader, CutsFramesOutOfPiecesOfAnySize)
{
    const std::vector<Bytes> sent = {Bytes(12, 1), Bytes{}, Bytes(300, 2), Bytes(65535, 3), Bytes(13, 4)};
    Bytes stream;
    for (const Bytes& message : sent) appendFrame(stream, message);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        EXPECT_EQ(readInPieces(stream, piece, reader), sent);
    }
}

TEST(FrameReader, GivesNothingOfAFrameCutShort)
{
    for (const std::size_t kept : {std::size_t{1}, std::size_t{2}, std::size_t{10}}) {
        SCOPED_TRACE(kept);
        Bytes stream;
        appendFrame(stream, Bytes(20, 9));
        stream.resize(kept);
        FrameReader reader;
        EXPECT_TRUE(readInPieces(stream, 3, reader).empty());
    }
}

}  // namespace
}  // namespace ovelund::session
