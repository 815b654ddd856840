// The query of a DNS over HTTPS request, as the QUIC bench server reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doh_request_query.h"

namespace ovelund::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DohRequestQuery, TakesThePostBodyOrTheGetParameterAtTheQueryPathAlone)
{
    const Bytes body = {0x00, 0x00, 0x01, 0x00};
    struct Case {
        std::string what;
        std::string method;
        std::string target;
        std::optional<Bytes> query;
    };
    const std::vector<Case> cases = {
        {"POST: the body", "POST", "/dns-query", body},
        {"GET: three bytes, four characters", "GET", "/dns-query?dns=AAEC", Bytes{0x00, 0x01, 0x02}},
        // Unpadded: two bytes in three characters, one in two.
        {"GET: a last group of two bytes", "GET", "/dns-query?dns=-_8", Bytes{0xfb, 0xff}},
        {"GET: a last group of one byte", "GET", "/dns-query?dns=_w", Bytes{0xff}},
        {"GET: the parameter after another", "GET", "/dns-query?ct=x&dns=AAEC", Bytes{0x00, 0x01, 0x02}},
        {"GET: no dns parameter", "GET", "/dns-query?ct=x", std::nullopt},
        {"GET: no query string", "GET", "/dns-query", std::nullopt},
        {"GET: the standard alphabet's '+'", "GET", "/dns-query?dns=+/8", std::nullopt},
        {"GET: a length no bytes make", "GET", "/dns-query?dns=AAECA", std::nullopt},
        {"another path", "POST", "/resolve", std::nullopt},
        {"a path that only starts alike", "GET", "/dns-query2?dns=AAEC", std::nullopt},
        {"another method", "PUT", "/dns-query", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dohRequestQuery(c.method, c.target, body), c.query);
    }
}

}  // namespace
}  // namespace ovelund::bench
