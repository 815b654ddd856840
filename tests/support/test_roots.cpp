#include "support/test_roots.h"

#include <filesystem>
#include <stdexcept>

#include "support/test_certificates.h"

namespace ovelund::testing {
namespace {

const dns::TrustedRoots& loaded(const Result<dns::TrustedRoots>& roots)
{
    if (!roots) throw std::runtime_error(roots.error().text());
    return *roots;
}

}  // namespace

const dns::TrustedRoots& testRoots()
{
    static const auto roots = dns::loadTrustedRoots(certificates().caFile.string());
    return loaded(roots);
}

const dns::TrustedRoots& secondCaRoots()
{
    static const auto roots = dns::loadTrustedRoots(certificates().untrustedCaFile.string());
    return loaded(roots);
}

}  // namespace ovelund::testing
