/*
 * Passes a server's certificate chain from memory or after a full check. The chain is first looked
 * up in passed_, and a recent match ends there. Otherwise both tls checks run, and their outcome
 * adds, renews or drops the entry.
 */
#include "session/https/server_chain_check.h"

#include <algorithm>

#include "tls/certificate_check.h"

namespace ovelund::session {
namespace {

bool sameChain(std::span<const gnutls_datum_t> chain, const std::vector<dns::Bytes>& remembered)
{
    return std::ranges::equal(chain, remembered, [](const gnutls_datum_t& der, const dns::Bytes& bytes) {
        return std::ranges::equal(std::span<const unsigned char>(der.data, der.size), bytes);
    });
}

}  // namespace

Status ServerChainCheck::check(std::span<const gnutls_datum_t> chain, Clock::time_point now)
{
    const auto found =
        std::ranges::find_if(passed_, [&chain](const Passed& passed) { return sameChain(chain, passed.chain); });
    // The age runs from the last full check, not the last use, so a chain in constant use is still
    // verified again once it is 60 seconds old.
    if (found != passed_.end() && now - found->checkedAt < recheckAfter) return {};

    auto checked = tls::checkServerCertificate(chain, server_, *roots_);
    if (checked) checked = tls::checkCertificateHashes(chain, server_.certificateHashes, roots_->credentials());
    if (!checked) {
        if (found != passed_.end()) passed_.erase(found);
        return checked;
    }
    if (found != passed_.end()) {
        found->checkedAt = now;
        return {};
    }
    std::vector<dns::Bytes> copy;
    copy.reserve(chain.size());
    for (const gnutls_datum_t& der : chain) copy.emplace_back(der.data, der.data + der.size);
    // At four chains, the one whose full check is oldest makes room.
    if (passed_.size() == chainsRemembered) {
        passed_.erase(std::ranges::min_element(passed_, {}, &Passed::checkedAt));
    }
    passed_.push_back(Passed{std::move(copy), now});
    return {};
}

}  // namespace ovelund::session
