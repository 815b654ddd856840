#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovelund::testing {

// Runs programs so that one folder refuses them every new file, also when
// the tests run as root, for whom a mode of 555 changes nothing. The first
// way that works here: a mount namespace of the program's own in which the
// folder is a read-only bind mount of itself; as root, running the program
// as the user nobody with the folder's mode 555; otherwise the mode alone.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    // Gives the folder its mode back.
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Why no way works on this machine; empty when one does.
    const std::string& unavailable() const { return unavailable_; }

    // The program to run and its arguments, for a ChildProcess: `program`
    // with `arguments`, run so.
    std::vector<std::string> command(const std::string& program, const std::vector<std::string>& arguments) const;

private:
    bool refusesWrites(const std::vector<std::string>& prefix) const;

    std::filesystem::path folder_;
    std::filesystem::perms mode_;
    std::vector<std::string> prefix_;
    std::string unavailable_;
};

}  // namespace ovelund::testing
