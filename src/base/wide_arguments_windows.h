#pragma once

#include <string>
#include <vector>

namespace ovelund {

// The arguments wmain is given, as the UTF-8 text the program carries
// inside, in the argc/argv form runProgram takes.
class WideArguments {
public:
    WideArguments(int argc, wchar_t** argv);
    WideArguments(const WideArguments&) = delete;
    WideArguments& operator=(const WideArguments&) = delete;

    int count() const { return static_cast<int>(texts_.size()); }
    // Ended by a null pointer, as argv is; valid while this lives.
    char** values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace ovelund
