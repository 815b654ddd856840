#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"

namespace ovelund {

// Where a reader pulls its bytes from, one buffer at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Fills the start of the buffer and gives the number of bytes put there;
    // 0 only at the end of the input.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

}  // namespace ovelund
