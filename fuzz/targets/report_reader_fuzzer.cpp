#include "targets/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return ovelund::fuzz::runCheck(ovelund::fuzz::checkReportReader, data, size);
}
