#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace ovelund::testing {

// A real terminal for a program under test: a tmux server of the test's own,
// on a socket in a directory of its own (no other server is touched, no
// configuration file is read), with one window of a fixed size that runs one
// command. The destructor kills the server.
//
//   if (!findTmux()) GTEST_SKIP() << "tmux is not installed";
//   TmuxScreen screen({ovelundBinary(), "list.csv"}, dir.path(), 100, 30);
//   auto status = screen.waitForExit(20s);
//   auto lines = screen.lines();
class TmuxScreen {
public:
    // Runs `command` (a program and its arguments) in `workingDirectory` in a
    // window of `columns` by `rows`, its standard error sent to the file
    // `standardErrorFile` when one is given. An interrupt typed at the window
    // reaches the program alone. Throws when tmux does not start.
    TmuxScreen(const std::vector<std::string>& command, const std::filesystem::path& workingDirectory, int columns,
               int rows, const std::optional<std::filesystem::path>& standardErrorFile = std::nullopt);
    ~TmuxScreen();
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    // The text on the window, the lines scrolled off it included, without the
    // empty rows below the last written one; the rows of a line that the
    // terminal wrapped at the window's edge are joined again, and spaces at
    // the end of a line that were written are kept.
    std::vector<std::string> lines() const;
    // The same lines as one text, a line feed after each.
    std::string text() const;
    // Whether the window shows `text` before `limit` passes.
    bool waitForText(std::string_view text, std::chrono::milliseconds limit) const;

    // The command's exit status once it has ended; nothing when `limit`
    // passes first.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) const;

    // Keys as tmux send-keys names them ("C-c").
    void sendKeys(std::string_view keys) const;

    void resize(int columns, int rows) const;

private:
    std::string tmux(const std::vector<std::string>& arguments) const;

    std::unique_ptr<TempDir> directory_;
    std::string program_;
};

// The tmux program found on PATH, if any.
std::optional<std::string> findTmux();

}  // namespace ovelund::testing
