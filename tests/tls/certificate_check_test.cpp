// Checking a server's certificate chain, as it came in a handshake, against
// trusted roots and the name or address the server was reached by.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "tls/certificate_check.h"
#include "dns/server_address.h"
#include "tls/tls_trust.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"

namespace ovelund::tls {
namespace {

using testing::secondCaRoots;
using testing::certificates;
using testing::TestCertificates;
using testing::testRoots;
using Der = std::vector<unsigned char>;

// The DER form of the one certificate of a PEM file, as a handshake carries it.
Der derOf(const std::filesystem::path& file)
{
    const std::string pem = testing::readFile(file);
    const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                              static_cast<unsigned>(pem.size())};
    gnutls_datum_t der{};
    if (gnutls_pem_base64_decode2("CERTIFICATE", &text, &der) != GNUTLS_E_SUCCESS) {
        throw std::runtime_error("no certificate in " + file.string());
    }
    Der bytes(der.data, der.data + der.size);
    gnutls_free(der.data);
    return bytes;
}

Status check(const std::vector<Der>& chain, const std::string& address, const TrustedRoots& roots = testRoots())
{
    std::vector<gnutls_datum_t> data;
    for (const Der& der : chain) {
        data.push_back({const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())});
    }
    auto server = dns::parseServerAddress(address);
    if (!server) throw std::runtime_error(server.error().text());
    return checkServerCertificate(data, *server, roots);
}

const std::string wrongName = "certificate verification failed: the certificate is NOT trusted. "
                              "The name in the certificate does not match the expected";
const std::string unknownIssuer = "certificate verification failed: the certificate is NOT trusted. "
                                  "The certificate issuer is unknown";

TEST(ServerCertificate, MustNameTheHostOrTheAddressTheServerWasReachedBy)
{
    const std::vector<Der> localhost = {derOf(certificates().localhost.certificate)};
    struct Case {
        std::string address;
        std::string error;  // empty when the chain passes
    };
    const std::vector<Case> cases = {
        {"https://localhost", ""},
        {"https://LocalHost", ""},
        // A final dot makes the same name.
        {"https://localhost.", ""},
        // Addresses match the certificate's IP addresses, whatever the form.
        {"https://127.0.0.1", ""},
        {"https://[::1]", ""},
        {"https://[0:0::1]", ""},
        {"https://127.0.0.2", wrongName},
        {"https://[::2]", wrongName},
        {"https://other.invalid", wrongName},
        {"https://sub.localhost", wrongName},
        // An address is not looked for among the DNS names, nor a name
        // among the addresses.
        {"https://1.0.0.127.in-addr.arpa", wrongName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const Status checked = check(localhost, c.address);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), c.error);
        }
    }

    const std::vector<Der> otherName = {derOf(certificates().otherName.certificate)};
    EXPECT_TRUE(check(otherName, "https://other.invalid"));
    const Status byAddress = check(otherName, "https://127.0.0.1");
    ASSERT_FALSE(byAddress);
    EXPECT_EQ(byAddress.error().text(), wrongName);
}

TEST(ServerCertificate, MustBeOneForATlsServer)
{
    const Status checked = check({derOf(certificates().clientOnly.certificate)}, "https://localhost");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "certificate verification failed: the certificate is NOT trusted. "
                                      "The certificate chain does not match the intended purpose");
}

TEST(ServerCertificate, MustLeadToOneOfTheRoots)
{
    const TestCertificates& made = certificates();
    const Der localhost = derOf(made.localhost.certificate);
    const Der untrusted = derOf(made.untrusted.certificate);
    const Der secondCa = derOf(made.untrustedCaFile);

    EXPECT_TRUE(check({localhost, derOf(made.caFile)}, "https://localhost"));
    EXPECT_TRUE(check({untrusted}, "https://localhost", secondCaRoots()));

    struct Case {
        std::string what;
        std::vector<Der> chain;
        const TrustedRoots& roots;
    };
    const std::vector<Case> cases = {
        {"from another CA", {untrusted}, testRoots()},
        // A CA that the server sends is not trusted for being sent.
        {"with the other CA sent along", {untrusted, secondCa}, testRoots()},
        {"from the trusted CA where another is trusted", {localhost}, secondCaRoots()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status checked = check(c.chain, "https://localhost", c.roots);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), unknownIssuer);
    }
}

TEST(ServerCertificate, NoCertificateOrOneThatCannotBeReadFails)
{
    const Status none = check({}, "https://localhost");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "certificate verification failed: no certificate was found");

    Der truncated = derOf(certificates().localhost.certificate);
    truncated.resize(truncated.size() / 2);
    for (const auto& chain : {std::vector<Der>{truncated}, std::vector<Der>{Der{0x30, 0x00}},
                              std::vector<Der>{derOf(certificates().localhost.certificate), Der{0x01}}}) {
        const Status unreadable = check(chain, "https://localhost");
        ASSERT_FALSE(unreadable);
        EXPECT_TRUE(unreadable.error().text().starts_with("certificate verification failed: "))
            << unreadable.error().text();
    }
}

}  // namespace
}  // namespace ovelund::tls
