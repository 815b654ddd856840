#include "doh_request_query.h"

namespace ovelund::bench {
namespace {

constexpr std::string_view queryPath = "/dns-query";
constexpr std::string_view parameter = "dns=";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::optional<std::vector<std::uint8_t>> decodeBase64Url(std::string_view text)
{
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits & 0xff));
        }
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> dohRequestQuery(std::string_view method, std::string_view target,
                                                         const std::vector<std::uint8_t>& body)
{
    const std::size_t mark = target.find('?');
    if (target.substr(0, mark) != queryPath) return std::nullopt;
    if (method == "POST") return body;
    if (method != "GET" || mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        if (pair.starts_with(parameter)) return decodeBase64Url(pair.substr(parameter.size()));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace ovelund::bench
