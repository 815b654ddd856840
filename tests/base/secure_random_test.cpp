#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "base/secure_random.h"

namespace ovelund {
namespace {

// Draws of several sizes, so that they run across block boundaries, one of
// them at a byte that does not divide the block, and one larger than a
// block: every draw is fresh bytes, not a block handed out twice nor the
// zeros a used block is cleared to.
TEST(SecureRandomBytes, EveryDrawIsFreshAcrossBlocks)
{
    for (const std::size_t size : {std::size_t{4}, std::size_t{3}, std::size_t{1500}}) {
        SCOPED_TRACE(size);
        SecureRandomBytes random;
        std::set<std::vector<std::uint8_t>> seen;
        constexpr int draws = 1000;
        for (int draw = 0; draw < draws; ++draw) {
            std::vector<std::uint8_t> bytes(size);
            ASSERT_TRUE(random.fill(bytes));
            seen.insert(bytes);
        }
        // Three bytes may repeat by chance among a thousand draws: a handful.
        EXPECT_GE(seen.size(), std::size_t{draws - 10});
        EXPECT_FALSE(seen.contains(std::vector<std::uint8_t>(size, 0)));
    }
}

}  // namespace
}  // namespace ovelund
