#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "support/temp_dir.h"

namespace ovelund::testing {

// A command run on a real terminal: a tmux server of its own (its socket in
// a directory of its own) with one pane of the given size. The destructor
// ends the server and what runs in it.
class TmuxSession {
public:
    static Result<TmuxSession> start(const std::string& shellCommand, int width = 100, int height = 20);

    TmuxSession(TmuxSession&&) noexcept = default;
    TmuxSession& operator=(TmuxSession&&) = delete;
    ~TmuxSession();

    // Keys as a person types them, in tmux's names ("C-c", "Enter").
    Status sendKeys(const std::string& keys) const;
    // What the pane shows now, a line feed after each row.
    Result<std::string> screen() const;
    // The screen once it holds `text`; the last screen when the time is up first.
    Result<std::string> waitForScreen(std::string_view text, std::chrono::milliseconds limit) const;

private:
    TmuxSession(std::string tmux, std::unique_ptr<TempDir> directory)
        : tmux_(std::move(tmux)), directory_(std::move(directory))
    {
    }

    Result<std::string> tmux(const std::vector<std::string>& arguments) const;

    std::string tmux_;
    std::unique_ptr<TempDir> directory_;
};

// The tmux program found on PATH, if any.
std::optional<std::string> findTmux();

}  // namespace ovelund::testing
