#include "support/tmux_screen.h"

#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/run_checks.h"

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view session = "screen";

// A text as one word for /bin/sh.
std::string shellWord(std::string_view text)
{
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
    return word + "'";
}

}  // namespace

TmuxScreen::TmuxScreen(const std::vector<std::string>& command, const std::filesystem::path& workingDirectory,
                       int columns, int rows, const std::optional<std::filesystem::path>& standardErrorFile)
    : directory_(std::make_unique<TempDir>()), program_(findTmux().value_or("tmux"))
{
    std::string line;
    for (const auto& word : command) line += shellWord(word) + " ";
    if (standardErrorFile) line += "2>" + shellWord(standardErrorFile->string());
    // The shell outlives the command, so that the window stays to be read,
    // and leaves an interrupt to the command; it writes nothing on the window.
    const std::string script = "trap : INT; cd " + shellWord(workingDirectory.string()) + " && " + line +
                               "; echo $? >" + shellWord((directory_->path() / "exit-status").string()) +
                               "; exec sleep 3600";
    tmux({"new-session", "-d", "-s", std::string{session}, "-x", std::to_string(columns), "-y", std::to_string(rows),
          "/bin/sh", "-c", script});
    // A window that does not follow any client's size.
    tmux({"set-option", "-g", "window-size", "manual"});
}

TmuxScreen::~TmuxScreen()
{
    static_cast<void>(tmux({"kill-server"}));
}

std::string TmuxScreen::tmux(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all = {"-S", (directory_->path() / "socket").string(), "-f", "/dev/null"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Not the tmux of a session the tests may run in.
    ChildProcess process(program_, all, directory_->path(), {{"TMUX", std::nullopt}});
    auto outcome = process.wait(10s);
    if (outcome.exitStatus != 0 && arguments.front() != "kill-server") {
        throw std::runtime_error("tmux " + arguments.front() + " failed: " + outcome.standardError);
    }
    return outcome.standardOutput;
}

std::vector<std::string> TmuxScreen::lines() const
{
    auto captured = splitLines(tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", std::string{session}}));
    while (!captured.empty() && captured.back().empty()) captured.pop_back();
    return captured;
}

std::string TmuxScreen::text() const
{
    std::string joined;
    for (const std::string& line : lines()) joined += line + "\n";
    return joined;
}

bool TmuxScreen::waitForText(std::string_view text, std::chrono::milliseconds limit) const
{
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (this->text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::optional<int> TmuxScreen::waitForExit(std::chrono::milliseconds limit) const
{
    const auto file = directory_->path() / "exit-status";
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        const std::string status = std::filesystem::exists(file) ? readFile(file) : "";
        if (status.ends_with('\n')) return std::stoi(status);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

void TmuxScreen::sendKeys(std::string_view keys) const
{
    tmux({"send-keys", "-t", std::string{session}, std::string{keys}});
}

void TmuxScreen::resize(int columns, int rows) const
{
    tmux({"resize-window", "-t", std::string{session}, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::optional<std::string> findTmux()
{
    return findOnPath("tmux");
}

}  // namespace ovelund::testing
