// The certificate check before each DNS over HTTPS request, which remembers
// the chains that passed: what it remembers must never let another chain
// through.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "dns/server_address.h"
#include "session/https/server_chain_check.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"

namespace ovelund::session {
namespace {

using ovelund::testing::certificates;
using ovelund::testing::testRoots;
using namespace std::chrono_literals;

// The DER form of a PEM file's certificate, as a handshake carries it.
dns::Bytes derOf(const std::filesystem::path& file)
{
    const std::string pem = ovelund::testing::readFile(file);
    const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                              static_cast<unsigned>(pem.size())};
    gnutls_datum_t der{};
    if (gnutls_pem_base64_decode2("CERTIFICATE", &text, &der) != GNUTLS_E_SUCCESS) {
        throw std::runtime_error("no certificate in " + file.string());
    }
    dns::Bytes bytes(der.data, der.data + der.size);
    gnutls_free(der.data);
    return bytes;
}

std::vector<gnutls_datum_t> chainOf(dns::Bytes& der) { return {{der.data(), static_cast<unsigned>(der.size())}}; }

const std::string unknownIssuer = "certificate verification failed: the certificate is NOT trusted. "
                                  "The certificate issuer is unknown";

dns::ServerAddress localhost()
{
    auto address = dns::parseServerAddress("https://localhost/dns-query");
    if (!address) throw std::runtime_error(address.error().text());
    return *address;
}

class ServerChainCheckTest : public ::testing::Test {
protected:
    ServerChainCheck check_{localhost(), testRoots()};
    const ServerChainCheck::Clock::time_point start_ = ServerChainCheck::Clock::now();
};

// The untrusted certificate names the same host, with a key of the same
// kind, so that it differs from the trusted one in little but its bytes.
TEST_F(ServerChainCheckTest, AChainThatPassedLetsNoOtherChainThrough)
{
    dns::Bytes trusted = derOf(certificates().localhost.certificate);
    dns::Bytes untrusted = derOf(certificates().untrusted.certificate);
    dns::Bytes otherName = derOf(certificates().otherName.certificate);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(check_.check(chainOf(trusted), start_ + round * 1s));
        const auto refused = check_.check(chainOf(untrusted), start_ + round * 1s);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), unknownIssuer);
        EXPECT_FALSE(check_.check(chainOf(otherName), start_ + round * 1s));
        EXPECT_FALSE(check_.check({}, start_ + round * 1s));
    }
    // One byte changed in the remembered chain is another chain.
    trusted.back() ^= 1;
    EXPECT_FALSE(check_.check(chainOf(trusted), start_ + 2s));
    trusted.back() ^= 1;
    EXPECT_TRUE(check_.check(chainOf(trusted), start_ + ServerChainCheck::recheckAfter + 1s));
}

// More chains pass than are remembered: each still passes, and the
// untrusted one is still refused among them.
TEST_F(ServerChainCheckTest, MoreChainsThanItRemembersStillPassEach)
{
    dns::Bytes leaf = derOf(certificates().localhost.certificate);
    dns::Bytes ca = derOf(certificates().caFile);
    dns::Bytes untrusted = derOf(certificates().untrusted.certificate);
    // The same leaf with the CA, once, twice, ...: distinct chains that pass.
    std::vector<std::vector<gnutls_datum_t>> chains;
    for (std::size_t extra = 0; extra <= ServerChainCheck::chainsRemembered + 1; ++extra) {
        std::vector<gnutls_datum_t> chain = chainOf(leaf);
        for (std::size_t i = 0; i < extra; ++i) chain.push_back({ca.data(), static_cast<unsigned>(ca.size())});
        chains.push_back(chain);
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < chains.size(); ++i) {
            SCOPED_TRACE("chain " + std::to_string(i));
            EXPECT_TRUE(check_.check(chains[i], start_ + std::chrono::seconds(i)));
            EXPECT_FALSE(check_.check(chainOf(untrusted), start_ + std::chrono::seconds(i)));
        }
    }
}

}  // namespace
}  // namespace ovelund::session
