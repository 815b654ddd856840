// The DNS over HTTPS GET requests of a bench run, for a reference client
// that takes a list of URLs: for each of <rows> rows, the A query of
// <n>.bench.ovelund.test, then the TXT query of the bench address under the
// ASN zone, the two queries the tool sends for a row. Each query has
// identifier 0 and goes base64url-encoded, without padding, in the dns
// parameter, as the tool sends it.
//
//   ovelund_doh_urls <endpoint URL> <rows>
//
// e.g. ovelund_doh_urls https://127.0.0.1:40125/dns-query 1000 prints 2000
// lines of https://127.0.0.1:40125/dns-query?dns=<query>.

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "base/base64url.h"
#include "base/error.h"
#include "base/log.h"
#include "base/parse_int.h"
#include "dns/query.h"

namespace {

using ovelund::Result;

constexpr std::string_view benchZone = ".bench.ovelund.test";
constexpr std::string_view asnName = "100.2.0.192.origin.asn.cymru.com";
constexpr std::int64_t maxRows = 100000000;

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_doh_urls: " + text);
    return 1;
}

Result<std::string> requestUrl(const std::string& endpoint, std::string_view name, ovelund::dns::RecordType type)
{
    auto query = ovelund::dns::buildQuery(name, type, 0);
    if (!query) return ovelund::fail("query for " + std::string(name), query.error());
    return endpoint + "?dns=" + ovelund::encodeBase64Url(*query);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return fatal("usage: ovelund_doh_urls <endpoint URL> <rows>");
    const std::string endpoint = argv[1];
    auto rows = ovelund::parseInt(argv[2]);
    if (!rows) return fatal("rows: " + rows.error().text());
    if (*rows < 1 || *rows > maxRows) return fatal("rows must be 1 to " + std::to_string(maxRows));

    auto asnUrl = requestUrl(endpoint, asnName, ovelund::dns::RecordType::TXT);
    if (!asnUrl) return fatal(asnUrl.error().text());
    std::string lines;
    for (std::int64_t row = 1; row <= *rows; ++row) {
        auto url = requestUrl(endpoint, std::to_string(row) + std::string(benchZone), ovelund::dns::RecordType::A);
        if (!url) return fatal(url.error().text());
        lines.append(*url).append("\n").append(*asnUrl).append("\n");
    }
    std::cout << lines << std::flush;
    return std::cout ? 0 : fatal("could not write the URLs");
}
