#include "support/test_certificates.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view caTemplate = R"(cn = "Ovelund test CA"
ca
cert_signing_key
expiration_days = 30
)";

constexpr std::string_view localhostTemplate = R"(cn = "localhost"
dns_name = "localhost"
ip_address = "127.0.0.1"
ip_address = "::1"
tls_www_server
signing_key
expiration_days = 30
)";

constexpr std::string_view otherNameTemplate = R"(cn = "other.invalid"
dns_name = "other.invalid"
tls_www_server
signing_key
expiration_days = 30
)";

// For the same names, but for TLS clients only: no server may present it.
constexpr std::string_view clientOnlyTemplate = R"(cn = "localhost"
dns_name = "localhost"
ip_address = "127.0.0.1"
ip_address = "::1"
tls_www_client
signing_key
expiration_days = 30
)";

class CertificateMaker {
public:
    CertificateMaker(std::string certtool, const TempDir& directory)
        : certtool_(std::move(certtool)), directory_(directory)
    {
    }

    // A self-signed CA: its certificate, with its key beside it.
    Result<CertificateAndKey> authority(std::string_view name)
    {
        auto key = privateKey(name);
        if (!key) return std::unexpected(key.error());
        const auto certificate = directory_.path() / (std::string(name) + ".pem");
        const auto templateFile = directory_.write(std::string(name) + ".template", caTemplate);
        if (auto made = run({"--generate-self-signed", "--load-privkey=" + key->string(),
                             "--template=" + templateFile.string(), "--outfile=" + certificate.string()});
            !made) {
            return std::unexpected(made.error());
        }
        return CertificateAndKey{certificate, *key};
    }

    Result<CertificateAndKey> signedBy(const CertificateAndKey& authority, std::string_view name,
                                       std::string_view templateText)
    {
        auto key = privateKey(name);
        if (!key) return std::unexpected(key.error());
        const auto certificate = directory_.path() / (std::string(name) + ".pem");
        const auto templateFile = directory_.write(std::string(name) + ".template", templateText);
        if (auto made = run({"--generate-certificate", "--load-privkey=" + key->string(),
                             "--load-ca-certificate=" + authority.certificate.string(),
                             "--load-ca-privkey=" + authority.key.string(), "--template=" + templateFile.string(),
                             "--outfile=" + certificate.string()});
            !made) {
            return std::unexpected(made.error());
        }
        return CertificateAndKey{certificate, *key};
    }

private:
    Result<std::filesystem::path> privateKey(std::string_view name)
    {
        const auto key = directory_.path() / (std::string(name) + ".key");
        if (auto made = run({"--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile=" + key.string()});
            !made) {
            return std::unexpected(made.error());
        }
        return key;
    }

    Status run(const std::vector<std::string>& arguments)
    {
        ChildProcess certtool(certtool_, arguments, directory_.path());
        const ProcessOutcome outcome = certtool.wait(30s);
        if (outcome.exitStatus == 0) return {};
        std::string command = "certtool";
        for (const auto& argument : arguments) command += " " + argument;
        return fail(command + " failed: " + outcome.standardError);
    }

    std::string certtool_;
    const TempDir& directory_;
};

Result<TestCertificates> makeCertificates(const TempDir& directory)
{
    auto certtool = findOnPath("certtool");
    if (!certtool) return fail("certtool is not installed (gnutls-bin)");
    CertificateMaker maker(*certtool, directory);
    auto ca = maker.authority("ca");
    if (!ca) return std::unexpected(ca.error());
    auto localhost = maker.signedBy(*ca, "localhost", localhostTemplate);
    if (!localhost) return std::unexpected(localhost.error());
    auto otherName = maker.signedBy(*ca, "other-name", otherNameTemplate);
    if (!otherName) return std::unexpected(otherName.error());
    auto clientOnly = maker.signedBy(*ca, "client-only", clientOnlyTemplate);
    if (!clientOnly) return std::unexpected(clientOnly.error());
    auto untrustedCa = maker.authority("untrusted-ca");
    if (!untrustedCa) return std::unexpected(untrustedCa.error());
    auto untrusted = maker.signedBy(*untrustedCa, "untrusted", localhostTemplate);
    if (!untrusted) return std::unexpected(untrusted.error());
    return TestCertificates{ca->certificate, *localhost, *otherName, *clientOnly, untrustedCa->certificate, *untrusted};
}

struct Generated {
    TempDir directory;
    Result<TestCertificates> certificates = fail("not made yet");

    Generated()
    {
        try {
            certificates = makeCertificates(directory);
        } catch (const std::exception& error) {
            certificates = fail(std::string("certtool could not be run: ") + error.what());
        }
    }
};

}  // namespace

Result<const TestCertificates*> testCertificates()
{
    static const Generated generated;
    if (!generated.certificates) return std::unexpected(generated.certificates.error());
    return &*generated.certificates;
}

const TestCertificates& certificates()
{
    static const auto made = testCertificates();
    if (!made) throw std::runtime_error(made.error().text());
    return **made;
}

}  // namespace ovelund::testing
