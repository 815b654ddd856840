#include "base/path_clean.h"

#include <algorithm>
#include <vector>

namespace ovelund {

namespace {

// The path's elements after an optional root, cleaned: runs of separators
// read as one, "." dropped, ".." taking the element before it, kept at the
// start of a relative path and dropped right after the root. Empty for a
// relative path that cleans to nothing.
std::string cleanElements(std::string_view path, char separator)
{
    const bool rooted = path.starts_with(separator);
    std::vector<std::string_view> kept;
    while (!path.empty()) {
        const auto end = std::min(path.find(separator), path.size());
        const auto element = path.substr(0, end);
        path.remove_prefix(end == path.size() ? end : end + 1);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
            }
            continue;
        }
        kept.push_back(element);
    }

    std::string out = rooted ? std::string(1, separator) : std::string();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += separator;
        out += kept[i];
    }
    return out;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the drive ("C:") or share ("\\server\share") prefix of a path
// whose separators are all "\", or 0. A share prefix that lacks its share
// keeps the server alone, so that it still names that server.
std::size_t volumeLength(std::string_view path)
{
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return 2;
    if (path.size() < 3 || !path.starts_with("\\\\") || path[2] == '\\') return 0;
    const auto serverEnd = path.find('\\', 2);
    if (serverEnd == std::string_view::npos) return path.size();
    if (serverEnd + 1 == path.size() || path[serverEnd + 1] == '\\') return serverEnd;
    return std::min(path.find('\\', serverEnd + 1), path.size());
}

}  // namespace

std::string cleanPosixPath(std::string_view path)
{
    auto cleaned = cleanElements(path, '/');
    return cleaned.empty() ? "." : cleaned;
}

std::string cleanWindowsPath(std::string_view path)
{
    std::string text{path};
    std::replace(text.begin(), text.end(), '/', '\\');
    const auto volume = volumeLength(text);
    const std::string_view prefix = std::string_view(text).substr(0, volume);
    auto cleaned = cleanElements(std::string_view(text).substr(volume), '\\');

    if (volume > 0) {
        // After a share prefix the rest is empty or rooted; after a drive an
        // empty rest means the drive's current directory.
        if (cleaned.empty() && prefix[1] == ':') cleaned = ".";
        return std::string(prefix) + cleaned;
    }
    if (cleaned.empty()) return ".";
    // Cleaning must not make a drive path of a relative one: "x\..\c:y"
    // would otherwise come out as "c:y".
    if (!cleaned.starts_with('\\') && cleaned.substr(0, cleaned.find('\\')).find(':') != std::string::npos) {
        return ".\\" + cleaned;
    }
    return cleaned;
}

std::string cleanPath(std::string_view path)
{
#ifdef _WIN32
    return cleanWindowsPath(path);
#else
    return cleanPosixPath(path);
#endif
}

}  // namespace ovelund
