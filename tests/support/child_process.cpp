#include "support/child_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovelund::testing {
namespace {

// The test's environment with the changes made, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!changes.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, const EnvironmentChanges& environment,
                           std::optional<int> standardErrorTo)
{
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<char*> argv;
    std::string argv0 = program;
    argv.push_back(argv0.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = childEnvironment(environment);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string directory = workingDirectory.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(standardErrorTo.value_or(errPipe[1]), STDERR_FILENO);
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::execve(argv0.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    collector_ = std::thread([this, out = outPipe[0], err = errPipe[0]] { collect(out, err); });
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (collector_.joinable()) collector_.join();
}

void ChildProcess::sendSignal(int signal) const
{
    if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::collect(int outFd, int errFd)
{
    std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
    int open = 2;
    std::array<char, 4096> buffer;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (count <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard lock(mutex_);
            (i == 0 ? out_ : err_).append(buffer.data(), static_cast<std::size_t>(count));
            grew_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    grew_.notify_all();
}

bool ChildProcess::waitForStandardError(std::string_view text, std::chrono::milliseconds limit)
{
    return waitFor(err_, text, limit);
}

std::optional<std::string> ChildProcess::waitForStandardOutput(std::string_view text, std::chrono::milliseconds limit)
{
    if (!waitFor(out_, text, limit)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return out_;
}

bool ChildProcess::waitFor(const std::string& output, std::string_view text, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return output.find(text) != std::string::npos || closed_; }) &&
           output.find(text) != std::string::npos;
}

ProcessOutcome ChildProcess::wait(std::chrono::milliseconds limit)
{
    ProcessOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (collector_.joinable()) collector_.join();
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    std::lock_guard lock(mutex_);
    outcome.standardOutput = out_;
    outcome.standardError = err_;
    return outcome;
}

ProcessOutcome runOvelund(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                          const EnvironmentChanges& environment)
{
    ChildProcess child(ovelundBinary(), arguments, workingDirectory, environment);
    return child.wait();
}

std::optional<std::string> findOnPath(std::string_view program)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/sbin:/usr/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path directory(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const auto candidate = directory / program;
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace ovelund::testing
