#include "files/report_name.h"

namespace ovelund {

std::string reportStamp(const std::tm& localTime)
{
    char stamp[64];
    const auto length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &localTime);
    return std::string(stamp, length);
}

std::string reportFileName(std::string_view stamp, unsigned attempt)
{
    std::string name = "output_";
    name += stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    name += ".csv";
    return name;
}

}  // namespace ovelund
