#include <algorithm>
#include <string>
#include <vector>

#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "session/frame_reader.h"

namespace ovelund::fuzz {

// The messages a FrameReader cuts from a stream do not depend on the pieces
// the stream arrives in or on the room asked for: they are the frames that
// stand whole at the start of the stream, and framed again they give those
// bytes back.
Status checkFrameReader(std::span<const std::uint8_t> input)
{
    FuzzInput in(input);
    const std::size_t largestPiece = 1 + in.takeByte();
    std::uint32_t state = 1 + in.takeByte();  // steers piece sizes and room asked for
    const auto stream = in.rest();

    // The frames standing whole at the start, read straight off the bytes.
    dns::Bytes expected;
    std::size_t framed = 0;
    while (stream.size() - framed >= 2) {
        const std::size_t length = dns::readU16(stream, framed);
        if (stream.size() - framed - 2 < length) break;
        framed += 2 + length;
    }
    expected.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(framed));

    session::FrameReader reader;
    dns::Bytes reframed;
    for (std::size_t pos = 0; pos < stream.size();) {
        state = state * 1103515245 + 12345;
        const std::size_t piece = std::min<std::size_t>(1 + (state >> 16) % largestPiece, stream.size() - pos);
        const std::size_t extraRoom = (state >> 8) % 4 == 0 ? 0 : (state >> 4) % 4096;
        const auto room = reader.room(piece + extraRoom);
        if (room.size() != piece + extraRoom) return fail("room of another size than asked for");
        std::ranges::copy(stream.subspan(pos, piece), room.begin());
        reader.filled(piece);
        pos += piece;
        while (const auto message = reader.next()) session::appendFrame(reframed, *message);
    }
    if (reframed != expected) {
        return fail("frames read in pieces of up to " + std::to_string(largestPiece) + " bytes: " +
                    std::to_string(reframed.size()) + " bytes framed again, not " + std::to_string(expected.size()));
    }
    return {};
}

}  // namespace ovelund::fuzz
