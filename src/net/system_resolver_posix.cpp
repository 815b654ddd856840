#include "net/system_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "base/system_error.h"
#include "net/socket_address.h"

namespace ovelund::net {
namespace {

struct AddrinfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::string lookupReason(int code)
{
    if (code == EAI_SYSTEM) return systemReason(errno);
    std::string reason = ::gai_strerror(code);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

Result<std::vector<IpAddress>> systemResolve(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One entry per address rather than one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) return fail(lookupReason(code));
    const std::unique_ptr<addrinfo, AddrinfoDeleter> owner(found);
    return addressesOf(found);
}

}  // namespace ovelund::net
