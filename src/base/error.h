#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ovelund {

// A failure as a value: the text is what the user eventually reads.
class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}

    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

// The wrapped error reads "<context>: <cause>".
inline Error wrap(std::string_view context, const Error& cause)
{
    std::string text{context};
    text += ": ";
    text += cause.text();
    return Error(std::move(text));
}

inline std::unexpected<Error> fail(std::string text)
{
    return std::unexpected(Error(std::move(text)));
}

inline std::unexpected<Error> fail(std::string_view context, const Error& cause)
{
    return std::unexpected(wrap(context, cause));
}

}  // namespace ovelund
