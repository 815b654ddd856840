#include "support/read_only_folder.h"

#include <unistd.h>

#include "support/child_process.h"

namespace ovelund::testing {

namespace fs = std::filesystem;

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)), mode_(fs::status(folder_).permissions())
{
    std::vector<std::vector<std::string>> ways;
    if (const auto unshare = findOnPath("unshare")) {
        // The mount goes with the namespace when the program ends. A
        // current directory entered before the mount is still the writable
        // one beneath it: the program enters its directory again by name.
        ways.push_back({*unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                        R"sh(mount --bind -o ro -- "$0" "$0" && cd -- "$(pwd -P)" && exec "$@")sh", folder_.string()});
    }
    const bool root = ::geteuid() == 0;
    const auto setpriv = findOnPath("setpriv");
    if (root && setpriv) ways.push_back({*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (!root) ways.emplace_back();
    for (const auto& prefix : ways) {
        // The ways that go by the mode need it; the mount needs none.
        const bool byMode = prefix.empty() || prefix.front() == setpriv;
        constexpr auto readOnlyMode = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
        if (byMode) fs::permissions(folder_, readOnlyMode);
        if (refusesWrites(prefix)) {
            prefix_ = prefix;
            return;
        }
        fs::permissions(folder_, mode_);
    }
    unavailable_ = root ? "no way to make a folder refuse root here: unshare with mount, or setpriv, needed"
                        : "a folder of mode 555 takes new files here";
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    std::error_code ignored;
    fs::permissions(folder_, mode_, ignored);
}

std::vector<std::string> ReadOnlyFolder::command(const std::string& program,
                                                 const std::vector<std::string>& arguments) const
{
    std::vector<std::string> words = prefix_;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

bool ReadOnlyFolder::refusesWrites(const std::vector<std::string>& prefix) const
{
    // Status 0 only when the way itself worked and the file was refused,
    // in the current directory as the programs will create theirs.
    std::vector<std::string> words = prefix;
    words.insert(words.end(),
                 {"/bin/sh", "-c", "if (: >.write-probe) 2>/dev/null; then rm -f .write-probe; exit 3; fi"});
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    ChildProcess probe(words.front(), arguments, folder_);
    return probe.wait().exitStatus == 0;
}

}  // namespace ovelund::testing
