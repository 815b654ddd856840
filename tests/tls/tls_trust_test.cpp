// Loading trusted roots, and the test certificates they are checked against.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gnutls/x509.h>

#include "tls/tls_trust.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund::tls {
namespace {

using testing::TempDir;
using testing::certificates;
using testing::TestCertificates;

TEST(TrustedRoots, LoadsTheCertificatesOfAFile)
{
    auto roots = loadTrustedRoots(certificates().caFile.string());
    ASSERT_TRUE(roots) << roots.error().text();
    EXPECT_EQ(roots->count(), 1u);
    EXPECT_NE(roots->credentials(), nullptr);
}

TEST(TrustedRoots, LoadsTheSystemsRootsWithoutAFile)
{
    auto roots = loadTrustedRoots(std::nullopt);
    ASSERT_TRUE(roots) << roots.error().text();
    EXPECT_NE(roots->credentials(), nullptr);
}

TEST(TrustedRoots, AFileThatGivesNoCertificateIsAnError)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing", (dir.path() / "missing.pem").string(), "error while reading file"},
        {"empty", dir.write("empty.pem", "").string(), "no certificate found"},
        {"text", dir.write("text.pem", "not a certificate\n").string(), "no certificate found"},
        {"a server's key", certificates().localhost.key.string(), "no certificate found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto roots = loadTrustedRoots(c.file);
        ASSERT_FALSE(roots);
        EXPECT_EQ(roots.error().text(), "load trusted certificates from " + c.file + ": " + c.reason);
    }
}

struct FreeCertificate {
    void operator()(gnutls_x509_crt_t certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, FreeCertificate>;

Certificate readCertificate(const std::filesystem::path& file)
{
    const std::string pem = testing::readFile(file);
    gnutls_x509_crt_t certificate = nullptr;
    EXPECT_EQ(gnutls_x509_crt_init(&certificate), GNUTLS_E_SUCCESS);
    Certificate owner(certificate);
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                        static_cast<unsigned>(pem.size())};
    EXPECT_EQ(gnutls_x509_crt_import(certificate, &data, GNUTLS_X509_FMT_PEM), GNUTLS_E_SUCCESS) << file;
    return owner;
}

// The names that sessions check the certificates against: GnuTLS takes an IP
// address in text form as an address, matched against the addresses of the
// certificate only, and a DNS name against its DNS names.
TEST(TestCertificates, CarryTheNamesTheyAreMadeFor)
{
    struct Case {
        std::string certificate;
        std::filesystem::path file;
        std::string name;
        bool matches;
    };
    const TestCertificates& made = certificates();
    const std::vector<Case> cases = {
        {"localhost", made.localhost.certificate, "localhost", true},
        {"localhost", made.localhost.certificate, "127.0.0.1", true},
        {"localhost", made.localhost.certificate, "::1", true},
        {"localhost", made.localhost.certificate, "0:0::1", true},
        {"localhost", made.localhost.certificate, "127.0.0.2", false},
        {"localhost", made.localhost.certificate, "other.invalid", false},
        {"other name", made.otherName.certificate, "other.invalid", true},
        {"other name", made.otherName.certificate, "localhost", false},
        {"other name", made.otherName.certificate, "127.0.0.1", false},
        {"untrusted", made.untrusted.certificate, "localhost", true},
        {"untrusted", made.untrusted.certificate, "::1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate + " for " + c.name);
        const Certificate certificate = readCertificate(c.file);
        EXPECT_EQ(gnutls_x509_crt_check_hostname(certificate.get(), c.name.c_str()) != 0, c.matches);
    }
}

}  // namespace
}  // namespace ovelund::tls
