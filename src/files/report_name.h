#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ovelund {

// "2026-03-05_14-07-09" for 14:07:09 on 5 March 2026.
std::string reportStamp(const std::tm& localTime);

// "output_<stamp>.csv" on the first attempt, "output_<stamp>-<attempt>.csv" after.
std::string reportFileName(std::string_view stamp, unsigned attempt);

}  // namespace ovelund
