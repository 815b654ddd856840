#include "support/tmux_session.h"

#include <thread>
#include <vector>

#include "support/child_process.h"

namespace ovelund::testing {

using namespace std::chrono_literals;

std::optional<std::string> findTmux() { return findOnPath("tmux"); }

Result<std::string> TmuxSession::tmux(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all{"-S", (directory_->path() / "socket").string(), "-f", "/dev/null"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess child(tmux_, all, directory_->path());
    auto outcome = child.wait(20s);
    if (outcome.exitStatus != 0) return fail("tmux " + arguments.front() + " failed: " + outcome.standardError);
    return std::move(outcome.standardOutput);
}

Result<TmuxSession> TmuxSession::start(const std::string& shellCommand, int width, int height)
{
    auto program = findTmux();
    if (!program) return fail("tmux is not installed");
    TmuxSession session(*program, std::make_unique<TempDir>());
    auto started = session.tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height),
                                 shellCommand});
    if (!started) return std::unexpected(started.error());
    return session;
}

TmuxSession::~TmuxSession()
{
    if (directory_) (void)tmux({"kill-server"});
}

Status TmuxSession::sendKeys(const std::string& keys) const
{
    auto sent = tmux({"send-keys", keys});
    if (!sent) return std::unexpected(sent.error());
    return {};
}

Result<std::string> TmuxSession::screen() const { return tmux({"capture-pane", "-p"}); }

Result<std::string> TmuxSession::waitForScreen(std::string_view text, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto shown = screen();
        if (!shown || shown->find(text) != std::string::npos || std::chrono::steady_clock::now() > deadline)
            return shown;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace ovelund::testing
