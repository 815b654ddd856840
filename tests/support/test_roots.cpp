#include "support/test_roots.h"

#include <filesystem>
#include <stdexcept>

#include "support/test_certificates.h"

namespace ovelund::testing {
namespace {

const tls::TrustedRoots& loaded(const Result<tls::TrustedRoots>& roots)
{
    if (!roots) throw std::runtime_error(roots.error().text());
    return *roots;
}

}  // namespace

const tls::TrustedRoots& testRoots()
{
    static const auto roots = tls::loadTrustedRoots(certificates().caFile.string());
    return loaded(roots);
}

const tls::TrustedRoots& secondCaRoots()
{
    static const auto roots = tls::loadTrustedRoots(certificates().untrustedCaFile.string());
    return loaded(roots);
}

}  // namespace ovelund::testing
