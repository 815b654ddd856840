#include "base/system_error.h"

#include <cctype>
#include <system_error>
#include <string>

namespace ovelund {

std::string systemReason(int errorNumber)
{
    // std::strerror is not required to be thread-safe; std::error_code's
    // message is.
    std::string reason = std::generic_category().message(errorNumber);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

Error operationError(std::string_view operation, std::string_view path, std::string_view reason)
{
    std::string text{operation};
    text += ' ';
    text += path;
    text += ": ";
    text += reason;
    return Error(std::move(text));
}

Error systemError(std::string_view operation, std::string_view path, int errorNumber)
{
    return operationError(operation, path, systemReason(errorNumber));
}

}  // namespace ovelund
