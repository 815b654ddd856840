#include "net/system_resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "base/wide_text_windows.h"
#include "base/windows_error_windows.h"
#include "net/socket_address.h"
#include "net/winsock_windows.h"

namespace ovelund::net {
namespace {

struct AddressListDeleter {
    void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};

}  // namespace

// The wide form for every name: the narrow one reads names in the ANSI code
// page, which cannot hold every name given as UTF-8.
Result<std::vector<IpAddress>> systemResolve(const std::string& host)
{
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // One entry per address rather than one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const std::wstring name = toWide(host);
    if (const int code = ::GetAddrInfoW(name.c_str(), nullptr, &hints, &found); code != 0) {
        return fail(windowsReason(static_cast<unsigned long>(code)));
    }
    const std::unique_ptr<ADDRINFOW, AddressListDeleter> owner(found);
    return addressesOf(found);
}

}  // namespace ovelund::net
