#pragma once

#include <string>
#include <vector>

#include <curl/curl.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "session/https/curl_handles.h"
#include "session/https/server_chain_check.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// What every request to one DNS over HTTPS server shares: the address up to
// its query string, the header and address lists that libcurl reads but
// does not copy, and the check of the server's certificate. It must outlive
// the requests made for it, which use it on one thread.
class DohTarget {
public:
    // The endpoints are the host's addresses, handed to libcurl as the only
    // ones of that host; ignored for an IP literal.
    static Result<DohTarget> make(const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
                                  const tls::TrustedRoots& roots);

    const dns::ServerAddress& server() const { return server_; }
    ServerChainCheck& chainCheck() { return chainCheck_; }
    const std::string& urlBeforeQuery() const { return urlBeforeQuery_; }
    curl_slist* headers() const { return headers_.get(); }
    // Null for an IP literal.
    curl_slist* addresses() const { return addresses_.get(); }

private:
    DohTarget(const dns::ServerAddress& server, const tls::TrustedRoots& roots)
        : server_(server), chainCheck_(server, roots)
    {
    }

    dns::ServerAddress server_;
    ServerChainCheck chainCheck_;
    std::string urlBeforeQuery_;  // "https://host:port/path?dns="
    CurlList headers_;
    CurlList addresses_;
};

}  // namespace ovelund::session
