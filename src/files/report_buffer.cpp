#include "files/report_buffer.h"

#include <algorithm>

namespace ovelund {

ReportBuffer::ReportBuffer(ReportSink& sink) : sink_(sink) { buffer_.reserve(capacity); }

ReportBuffer::~ReportBuffer()
{
    if (finished_) return;
    static_cast<void>(flush());
    static_cast<void>(sink_.close());
}

Status ReportBuffer::write(std::string_view bytes)
{
    if (failure_) return std::unexpected(*failure_);
    while (!bytes.empty()) {
        const auto taken = std::min(bytes.size(), capacity - buffer_.size());
        buffer_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (buffer_.size() == capacity) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
    }
    return {};
}

Status ReportBuffer::flush()
{
    if (failure_) return std::unexpected(*failure_);
    if (buffer_.empty()) return {};
    auto written = sink_.write(buffer_);
    buffer_.clear();
    if (!written) {
        failure_ = written.error();
        return written;
    }
    return {};
}

Status ReportBuffer::finish()
{
    finished_ = true;
    auto flushed = flush();
    auto closed = sink_.close();
    if (!flushed) return flushed;
    return closed;
}

}  // namespace ovelund
