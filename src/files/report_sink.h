#pragma once

#include <string_view>

#include "base/error.h"

namespace ovelund {

// Where the report's bytes go: the report file, or a stand-in.
class ReportSink {
public:
    virtual ~ReportSink() = default;

    // Writes all the bytes, or fails.
    virtual Status write(std::string_view bytes) = 0;
    virtual Status close() = 0;
};

}  // namespace ovelund
