#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/tested_binary.h"

namespace ovelund::testing {

struct ProcessOutcome {
    int exitStatus = -1;  // -1 when ended by a signal
    int signal = 0;       // the signal that ended it, or 0
    std::string standardOutput;
    std::string standardError;
};

// Changes to the test's own environment for one child: a variable set to a
// value, or removed (std::nullopt). Every other variable passes through.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>, std::less<>>;

// A program run as a child process, its output collected as it comes.
// The destructor kills it if it still runs.
class ChildProcess {
public:
    // With `standardErrorTo`, the child's standard error is that descriptor
    // of the test's (a file, /dev/full, a pipe whose reader the test holds or
    // has closed), which the test keeps; nothing of it is collected then.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingDirectory, const EnvironmentChanges& environment = {},
                 std::optional<int> standardErrorTo = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void sendSignal(int signal) const;

    // True once standard error holds `text`; false when the time is up first.
    bool waitForStandardError(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The same for standard output: all it holds once it holds `text`.
    std::optional<std::string> waitForStandardOutput(std::string_view text,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the end (killing it after `limit`) and gives everything it wrote.
    ProcessOutcome wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

private:
    void collect(int outFd, int errFd);
    bool waitFor(const std::string& output, std::string_view text, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    std::thread collector_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string out_;
    std::string err_;
    bool closed_ = false;
};

// The tool's binary, run to its end in `workingDirectory`.
ProcessOutcome runOvelund(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                          const EnvironmentChanges& environment = {});

// The program of that name found first on PATH, if any.
std::optional<std::string> findOnPath(std::string_view program);

}  // namespace ovelund::testing
