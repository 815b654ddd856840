#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "net/host_lookup.h"

namespace ovelund::net {
namespace {

std::int64_t seconds(int count) { return std::chrono::nanoseconds(std::chrono::seconds(count)).count(); }

TEST(HostLookup, LocalhostThroughTheSystemIpv4First)
{
    const auto addresses = lookupHost("localhost", Deadline::after(seconds(10)));
    ASSERT_TRUE(addresses) << addresses.error().text();
    ASSERT_FALSE(addresses->empty());
    EXPECT_TRUE(std::ranges::is_partitioned(*addresses, &IpAddress::isIpv4));
    EXPECT_TRUE(std::ranges::any_of(*addresses, [](const IpAddress& address) {
        return address.isIpv4 && address.ipv4() == Ipv4Bytes{127, 0, 0, 1};
    }));
}

TEST(HostLookup, FailuresNameTheHost)
{
    // Whether the system answers or the time runs out first, the text is the same up to the reason.
    const auto missing = lookupHost("no-such-host.invalid", Deadline::after(seconds(10)));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("resolving hostname: no-such-host.invalid: ")) << missing.error().text();

    const auto late = lookupHost("localhost", Deadline::after(0));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "resolving hostname: localhost: timed out");
}

}  // namespace
}  // namespace ovelund::net
