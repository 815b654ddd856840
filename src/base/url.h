#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url_host.h"

namespace ovelund {

// What an authority holds before its last "@", escapes decoded.
struct UrlUser {
    std::string name;
    std::optional<std::string> password;  // present once a ":" was written, even with nothing after it
};

// A URL read by the generic URI syntax:
//   scheme ":" ["//" [user [":" password] "@"] host [":" port]] path ["?" query] ["#" fragment]
// or, when no "/" follows the scheme's ":", scheme ":" opaque ["?" query] ["#" fragment].
// Made only by `parse`, so every value is one that a text can give.
class Url {
public:
    // Errors read `parse "<text>": <reason>`, the text quoted with escapes and
    // cut before its "#" unless the fault lies in the fragment.
    static Result<Url> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }  // lower case; empty when there is none
    const std::string& opaque() const { return opaque_; }  // "mailto:x" gives "x"
    const std::optional<UrlUser>& user() const { return user_; }
    const std::string& host() const { return host_.host; }      // decoded, with brackets and port
    const std::string& hostName() const { return host_.name; }  // without them; case kept
    const std::string& port() const { return host_.port; }      // digits; empty when none
    const std::string& path() const { return path_; }           // decoded
    const std::optional<std::string>& query() const { return query_; }        // as written
    const std::optional<std::string>& fragment() const { return fragment_; }  // decoded

    // The path as written, with every byte that URI syntax does not allow
    // there percent-encoded; escapes that were written stay as they were.
    std::string escapedPath() const;

    // The normal form: "//" and the authority only when one was written and
    // it or the path holds something ("udp://" prints "udp:"); user
    // information and host re-encoded from their decoded text, a given
    // password included, upper-case letters that decoding gave in them
    // written as `upperCase` says (a host name's as they are); the query as
    // read; path and fragment as written, with what URI syntax forbids there
    // percent-encoded.
    std::string toString(DecodedUpperCase upperCase = DecodedUpperCase::asIs) const;
    // The normal form with a given password written as "xxxxx".
    std::string toRedactedString(DecodedUpperCase upperCase = DecodedUpperCase::asIs) const;

private:
    Url() = default;

    Status readMain(std::string_view text);
    Status readAuthority(std::string_view authority);
    Status readFragment(std::string_view text);
    std::string print(bool redactPassword, DecodedUpperCase upperCase) const;

    std::string scheme_;
    std::string opaque_;
    bool hasAuthority_ = false;  // "//" was written, possibly with nothing after it
    std::optional<UrlUser> user_;
    UrlHost host_;
    std::string rawPath_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> rawFragment_;
    std::optional<std::string> fragment_;
};

}  // namespace ovelund
