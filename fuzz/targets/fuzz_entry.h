#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks/fuzz_checks.h"

namespace ovelund::fuzz {

// What a fuzzer's entry point does with one input: a failed check is a
// finding, so it is printed and the process aborts for libFuzzer to save the
// input.
inline int runCheck(Check check, const std::uint8_t* data, std::size_t size)
{
    const auto checked = check(std::span<const std::uint8_t>(data, size));
    if (!checked) {
        std::fprintf(stderr, "check failed: %s\n", checked.error().text().c_str());
        std::abort();
    }
    return 0;
}

}  // namespace ovelund::fuzz
