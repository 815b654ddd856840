#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "files/report_sink.h"

namespace ovelund {

// A buffer over a sink: bytes reach the sink when the buffer fills and at the
// finish. Once the sink has refused bytes nothing more is written and every
// call gives that failure. The sink is flushed and closed on every way out.
class ReportBuffer {
public:
    // Large enough that writing a report of millions of rows takes few calls.
    static constexpr std::size_t capacity = std::size_t{1} << 18;

    explicit ReportBuffer(ReportSink& sink);
    // Flushes, then closes, when not finished; the outcomes are not looked at.
    ~ReportBuffer();
    ReportBuffer(const ReportBuffer&) = delete;
    ReportBuffer& operator=(const ReportBuffer&) = delete;

    Status write(std::string_view bytes);
    // Flushes, then closes; gives the first failure of the two.
    Status finish();

private:
    Status flush();

    ReportSink& sink_;
    std::string buffer_;
    std::optional<Error> failure_;
    bool finished_ = false;
};

}  // namespace ovelund
