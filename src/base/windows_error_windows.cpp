/*
 * Turns Windows error codes into reason texts. A code is tried against the name-lookup table
 * first, then against the table that maps it to a POSIX error number, whose wording comes from
 * socketTexts or else from systemReason. Only a code in neither table reaches FormatMessageW,
 * whose sentence is trimmed to fit after an operation and a path.
 */
#include "base/windows_error_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <utility>

#include "base/system_error.h"
#include "base/wide_text_windows.h"

namespace ovelund {
namespace {

// Windows' codes for what POSIX systems report as these error numbers.
constexpr std::array<std::pair<unsigned long, int>, 24> asErrorNumber{{
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {WSAEACCES, EACCES},
    {WSAEMFILE, EMFILE},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOBUFS, ENOBUFS},
    {WSAENOTCONN, ENOTCONN},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
}};

// The C runtime here knows the texts of the first error numbers only
// (msvcrt has none for the socket ones): these are the POSIX wordings.
constexpr std::array<std::pair<int, std::string_view>, 14> socketTexts{{
    {EMSGSIZE, "message too long"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {ENOTCONN, "transport endpoint is not connected"},
    {ETIMEDOUT, "connection timed out"},
    {ECONNREFUSED, "connection refused"},
    {EHOSTUNREACH, "no route to host"},
    {EMFILE, "too many open files"},
}};

// The name lookup's codes, worded as the POSIX resolver's.
constexpr std::array<std::pair<unsigned long, std::string_view>, 4> lookupTexts{{
    {WSAHOST_NOT_FOUND, "name or service not known"},
    {WSATRY_AGAIN, "temporary failure in name resolution"},
    {WSANO_RECOVERY, "non-recoverable failure in name resolution"},
    {WSANO_DATA, "no address associated with hostname"},
}};

// A linear search by the first of each pair, giving a pointer into the table itself, or null when
// the key is absent. The tables are constants of static storage, so the pointer stays valid.
template <typename Table, typename Key>
auto find(const Table& table, Key key) -> const typename Table::value_type*
{
    const auto found = std::ranges::find(table, key, &Table::value_type::first);
    return found == table.end() ? nullptr : &*found;
}

std::string systemText(unsigned long code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call makes the buffer itself and stores its address in text, hence
    // the cast of a pointer to a pointer; LocalFree has to release it. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, as no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // On failure no buffer was allocated, so there is nothing to free, and the number at least
    // identifies the error.
    if (length == 0) return "error " + std::to_string(code);
    std::string reason = toUtf8(std::wstring_view(text, length));
    ::LocalFree(text);
    // The system's texts are sentences: "Access is denied.\r\n".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
                               reason.back() == ' ')) {
        reason.pop_back();
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a UTF-8 byte can be in a signed char. "Access is denied." ends up as "access is denied".
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

std::string windowsReason(unsigned long code)
{
    if (const auto* lookup = find(lookupTexts, code)) return std::string(lookup->second);
    if (const auto* mapped = find(asErrorNumber, code)) {
        // WSAECONNREFUSED maps to ECONNREFUSED and gives "connection refused" here;
        // ERROR_ACCESS_DENIED maps to EACCES, which socketTexts lacks, so systemReason words it.
        if (const auto* text = find(socketTexts, mapped->second)) return std::string(text->second);
        return systemReason(mapped->second);
    }
    return systemText(code);
}

Error windowsError(std::string_view operation, std::string_view path, unsigned long code)
{
    return operationError(operation, path, windowsReason(code));
}

}  // namespace ovelund
