#include "base/url.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "base/percent_encoding.h"
#include "base/quote.h"

namespace ovelund {

namespace {

// RFC 3986: the unreserved and the sub-delimiter characters.
constexpr ByteSet unreservedAndSubDelimiters{"-._~!$&'()*+,;="};
// A user name cannot hold the ":" that ends it; a password can.
constexpr ByteSet userNameCharacters = unreservedAndSubDelimiters;
constexpr ByteSet passwordCharacters = unreservedAndSubDelimiters.plus(":");
constexpr ByteSet lowerCaseUserNameCharacters = userNameCharacters.minus(upperCaseLetters);
constexpr ByteSet lowerCasePasswordCharacters = passwordCharacters.minus(upperCaseLetters);
// What user information may hold as written: escapes, and "@" since only
// the last one ends it.
constexpr ByteSet writtenUserCharacters = unreservedAndSubDelimiters.plus(":%@");
// "%" only ever begins an escape in a path or fragment as written.
constexpr ByteSet writtenPathCharacters = unreservedAndSubDelimiters.plus(":@/%");
constexpr ByteSet writtenFragmentCharacters = writtenPathCharacters.plus("?");

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The scheme's length when the text before the first ":" is one, 0 when
// there is no scheme.
Result<std::size_t> schemeLength(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAsciiLetter(c)) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) return 0;
            continue;
        }
        if (c == ':' && i == 0) return fail("missing protocol scheme");
        return c == ':' ? i : 0;
    }
    return 0;
}

}  // namespace

Result<Url> Url::parse(std::string_view text)
{
    const auto hash = text.find('#');
    const auto main = text.substr(0, hash);

    if (const auto control = std::ranges::find_if(text, isControl); control != text.end()) {
        const bool inFragment = static_cast<std::size_t>(control - text.begin()) > hash;
        return fail("parse " + quote(inFragment ? text : main) + ": invalid control character in URL");
    }

    Url url;
    if (auto read = url.readMain(main); !read) return fail("parse " + quote(main), read.error());
    if (hash != std::string_view::npos) {
        if (auto read = url.readFragment(text.substr(hash + 1)); !read) return fail("parse " + quote(text), read.error());
    }
    return url;
}

Status Url::readMain(std::string_view text)
{
    auto length = schemeLength(text);
    if (!length) return std::unexpected(length.error());
    std::string_view rest = text;
    if (*length > 0) {
        scheme_ = asciiLower(text.substr(0, *length));
        rest.remove_prefix(*length + 1);
    }

    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query_ = std::string{rest.substr(question + 1)};
        rest = rest.substr(0, question);
    }

    if (!rest.starts_with('/')) {
        if (!scheme_.empty()) {
            opaque_ = std::string{rest};
            return {};
        }
        // A colon there would read as a scheme.
        if (rest.substr(0, rest.find('/')).contains(':')) {
            return fail("first path segment in URL cannot contain colon");
        }
    }

    // Without a scheme, "///" starts a path, not an empty authority.
    if (rest.starts_with("//") && (!scheme_.empty() || !rest.starts_with("///"))) {
        const auto end = rest.find('/', 2);
        const auto authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        hasAuthority_ = true;
        if (auto read = readAuthority(authority); !read) return read;
    }

    auto path = percentDecode(rest);
    if (!path) return std::unexpected(path.error());
    path_ = std::move(*path);
    rawPath_ = std::string{rest};
    return {};
}

Status Url::readAuthority(std::string_view authority)
{
    const auto at = authority.rfind('@');
    auto host = parseUrlHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return std::unexpected(host.error());
    host_ = std::move(*host);
    if (at == std::string_view::npos) return {};

    const auto written = authority.substr(0, at);
    if (!std::ranges::all_of(written, [](char c) { return writtenUserCharacters.contains(c); })) {
        return fail("invalid userinfo");
    }
    const auto colon = written.find(':');
    auto name = percentDecode(written.substr(0, colon));
    if (!name) return std::unexpected(name.error());
    UrlUser user{std::move(*name), std::nullopt};
    if (colon != std::string_view::npos) {
        auto password = percentDecode(written.substr(colon + 1));
        if (!password) return std::unexpected(password.error());
        user.password = std::move(*password);
    }
    user_ = std::move(user);
    return {};
}

Status Url::readFragment(std::string_view text)
{
    auto fragment = percentDecode(text);
    if (!fragment) return std::unexpected(fragment.error());
    fragment_ = std::move(*fragment);
    rawFragment_ = std::string{text};
    return {};
}

std::string Url::escapedPath() const
{
    return percentEncode(rawPath_, writtenPathCharacters);
}

std::string Url::toString(DecodedUpperCase upperCase) const
{
    return print(false, upperCase);
}

std::string Url::toRedactedString(DecodedUpperCase upperCase) const
{
    return print(true, upperCase);
}

std::string Url::print(bool redactPassword, DecodedUpperCase upperCase) const
{
    const bool escapeUpperCase = upperCase == DecodedUpperCase::escaped;
    const ByteSet& nameKept = escapeUpperCase ? lowerCaseUserNameCharacters : userNameCharacters;
    const ByteSet& passwordKept = escapeUpperCase ? lowerCasePasswordCharacters : passwordCharacters;

    std::string out;
    if (!scheme_.empty()) {
        out += scheme_;
        out += ':';
    }
    out += opaque_;
    // An empty authority with an empty path ("udp://") prints as "udp:".
    if (hasAuthority_ && (!host_.host.empty() || user_ || !rawPath_.empty())) {
        out += "//";
        if (user_) {
            out += percentEncode(user_->name, nameKept);
            if (user_->password) {
                out += ':';
                out += redactPassword ? std::string{"xxxxx"} : percentEncode(*user_->password, passwordKept);
            }
            out += '@';
        }
        out += escapeUrlHost(host_.host, upperCase);
    }
    out += escapedPath();
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (rawFragment_) {
        out += '#';
        out += percentEncode(*rawFragment_, writtenFragmentCharacters);
    }
    return out;
}

}  // namespace ovelund
