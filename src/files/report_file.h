#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"
#include "files/report_sink.h"

namespace ovelund {

// An open report file; error texts call it by `name`.
class ReportFile final : public ReportSink {
public:
    ReportFile(UniqueFd file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }

    Status write(std::string_view bytes) override;
    Status close() override;

private:
    UniqueFd file_;
    std::string name_;
};

// Creates "output_<stamp>.csv" in the current directory, or when that exists
// "output_<stamp>-2.csv", "-3", ...: an existing file is never replaced.
// Other failures carry the context "error creating file".
Result<ReportFile> createReportFile(std::string_view stamp);

// Makes sure a report can be created in the current directory, long before
// it is: creates and removes a file whose name no report takes. Fails as
// creating the report would, the directory named: "error creating file:
// create a report in <directory>: <reason>".
Status checkReportDirectory();

}  // namespace ovelund
