// scripts/run-shards.sh for real: GNU parallel runs the shards of a list on
// two hosts (a throwaway sshd on two loopback ports) or on this machine, the
// tool's binary sent along, against the dnsdist test server; the merged
// report holds the rows of one run over the whole list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/list_run.h"
#include "support/loopback_responder.h"
#include "support/read_only_folder.h"
#include "support/report_files.h"
#include "support/report_tool_run.h"
#include "support/run_checks.h"
#include "support/ssh_server.h"
#include "support/temp_dir.h"
#include "support/tmux_screen.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::reportHolds;
using testing::reportRows;
using testing::TempDir;

// Takes either a bare program name, looked up on PATH, or a full path such as /usr/sbin/sshd,
// which fs::exists finds. Both arguments must be string literals, because they are joined to the
// message by literal concatenation. GTEST_SKIP returns from the function it stands in, so the
// macro belongs directly in a test's body, before anything is started.
#define SKIP_WITHOUT(program, package)                    \
    if (!testing::findOnPath(program) && !fs::exists(program)) \
    GTEST_SKIP() << program " is not installed: apt-get install " package

// Expands to three statements, the last without its semicolon, so it must stand as a line of its
// own and not as the body of an if without braces.
#define SKIP_WITHOUT_PARALLEL()                 \
    SKIP_WITHOUT("dnsdist", "dnsdist");         \
    SKIP_WITHOUT("parallel", "parallel");       \
    SKIP_WITHOUT("rsync", "rsync")

// A directory for the script: the list, and its own home and temporary
// directories, so that GNU parallel's files and the script's work
// directories stay in it.
class ScriptDirectory {
public:
    // The home and temporary directories must exist before a run, since scriptEnvironment() points
    // HOME and TMPDIR at them. The list is always list.csv, which the tests pass as a relative
    // name because the script runs in path().
    explicit ScriptDirectory(const std::string& list)
    {
        dir_.write("list.csv", list);
        fs::create_directories(home());
        fs::create_directories(temporary());
    }

    const fs::path& path() const { return dir_.path(); }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path temporary() const { return dir_.path() / "tmp"; }
    fs::path write(std::string_view name, std::string_view content) const { return dir_.write(name, content); }

    // A run in which `readOnly` refuses the script every new file.
    testing::ProcessOutcome run(const testing::ReadOnlyFolder& readOnly,
                                const std::vector<std::string>& arguments) const
    {
        // The run goes through command() because the wrapper takes a program and its arguments:
        // the first word, /usr/bin/env, is the program, and the variables travel as plain
        // arguments behind it.
        const auto words = command(arguments);
        const auto wrapped = readOnly.command(words.front(), {words.begin() + 1, words.end()});
        testing::ChildProcess script(wrapped.front(), {wrapped.begin() + 1, wrapped.end()}, path());
        return script.wait(240s);
    }

    // Runs the script through bash in path() and waits up to 240 s. `environment` adds variables
    // for one run, such as PARALLEL_SSH.
    testing::ProcessOutcome run(std::vector<std::string> arguments, testing::EnvironmentChanges environment = {}) const
    {
        arguments.insert(arguments.begin(), testing::runShardsScript());
        // Assigned after the caller's entries, so HOME, TMPDIR and OVELUND_REPORT from
        // scriptEnvironment() win over a caller's value of the same name and the script stays
        // inside this directory.
        for (const auto& [name, value] : scriptEnvironment()) environment[name] = value;
        testing::ChildProcess script("/bin/bash", arguments, path(), environment);
        return script.wait(240s);
    }

    // The same run as one command and its arguments, e.g. for a terminal.
    std::vector<std::string> command(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> words = {"/usr/bin/env"};
        // env reads the NAME=value words up to the first word without that form, here bash, so the
        // variables have to come before it. Each entry must hold a value, as it is dereferenced
        // here.
        for (const auto& [name, value] : scriptEnvironment()) words.push_back(name + "=" + *value);
        words.insert(words.end(), {"bash", testing::runShardsScript()});
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }

    // The work directories the script left in its temporary directory.
    std::vector<fs::path> workDirectories() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary())) {
            // Other programs may leave files in TMPDIR as well, so the name's prefix picks out the
            // script's own. The order of the result is whatever the directory gives; the tests
            // count the entries and use the first only after checking that there is exactly one.
            if (entry.path().filename().string().starts_with("ovelund-shards-")) found.push_back(entry.path());
        }
        return found;
    }

private:
    testing::EnvironmentChanges scriptEnvironment() const
    {
        // The single source of these variables for both run() overloads and command(), so a run on
        // a terminal sees the same home, temporary directory and report tool as a direct one.
        return {{"OVELUND_REPORT", testing::reportToolBinary()},
                {"HOME", home().string()},
                {"TMPDIR", temporary().string()}};
    }

    TempDir dir_;
};

// The Host and Exitval columns of GNU parallel's job log, a row per job.
std::vector<std::pair<std::string, std::string>> jobsOf(const fs::path& joblog)
{
    std::vector<std::pair<std::string, std::string>> jobs;
    auto lines = testing::splitLines(readFile(joblog));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> columns;
        std::size_t start = 0;
        // Collects the text before each tab; what follows the last tab, the job's command, is not
        // collected. In "1\thost-1\t..." column 0 is the sequence number and column 1 the host.
        for (std::size_t tab; (tab = lines[i].find('\t', start)) != std::string::npos; start = tab + 1)
            columns.push_back(lines[i].substr(start, tab - start));
        // Exitval is the seventh column, index 6, so a shorter line, such as a partly written one,
        // is left out instead of being read past its end.
        if (columns.size() > 6) jobs.emplace_back(columns[1], columns[6]);
    }
    return jobs;
}

TEST(RunShards, RunsTheShardsOnTwoHostsOverSshAndMergesTheirReports)
{
    SKIP_WITHOUT_PARALLEL();
    SKIP_WITHOUT("/usr/sbin/sshd", "openssh-server");
    SKIP_WITHOUT("ssh", "openssh-client");
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    auto ssh = testing::SshServer::start(2);
    ASSERT_TRUE(ssh) << ssh.error().text();
    const std::string resolver = "@" + server->address("udp");
    const auto list = testing::shardableList(30);
    // One unsharded run over the same list, checked against the expected rows first: it is the
    // reference the merged report is compared with below.
    const auto whole = testing::runOverList({resolver, "-t1"}, list.list);
    ASSERT_TRUE(reportHolds(whole.report, list.rows)) << whole.outcome.standardError;

    ScriptDirectory dir(list.list);
    // The comment and the blank line must not count as hosts; the job log shows further down that
    // just host-1 and host-2 were used.
    dir.write("hosts", "# the same server twice\nhost-1\n\nhost-2\n");
    const auto outcome = dir.run({"--sshloginfile", "hosts", "-n", "4", "--binary", testing::ovelundBinary(),
                                  "--keep", "-o", "merged.csv", "list.csv", resolver, "-t1"},
                                 {{"PARALLEL_SSH", "ssh -F " + ssh->clientConfig().string()}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "");
    // The whole of standard error is compared, so a stray warning from ssh, rsync or GNU parallel
    // fails the test too.
    EXPECT_EQ(outcome.standardError, "Report: " + (dir.path() / "merged.csv").string() + "\n");
    EXPECT_TRUE(reportHolds(readFile(dir.path() / "merged.csv"), reportRows(whole.report)));

    // --keep leaves the work directory after a successful run, and with it the job log that tells
    // where each shard ran.
    const auto kept = dir.workDirectories();
    ASSERT_EQ(kept.size(), 1u);
    const auto jobs = jobsOf(kept[0] / "joblog");
    ASSERT_EQ(jobs.size(), 4u) << readFile(kept[0] / "joblog");
    // Four jobs give at most two distinct names; a set equal to both hosts proves that neither was
    // left idle.
    std::set<std::string> hosts;
    for (const auto& [host, exitStatus] : jobs) {
        hosts.insert(host);
        EXPECT_EQ(exitStatus, "0") << host;
    }
    EXPECT_EQ(hosts, (std::set<std::string>{"host-1", "host-2"}));
}

TEST(RunShards, RunsTheShardsOnThisMachineAndNamesTheReportAsTheToolDoes)
{
    SKIP_WITHOUT_PARALLEL();
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = "@" + server->address("udp");
    const auto list = testing::shardableList(12);

    ScriptDirectory dir(list.list);
    // Neither -n nor -o is given: the script picks the number of shards and the report's name, so
    // the report is searched for in the directory instead of being read by name.
    const auto outcome = dir.run({"-j", "3", "--binary", testing::ovelundBinary(), "list.csv", resolver, "-t1"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto reports = testing::reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(outcome.standardError, "Report: " + reports[0].string() + "\n");
    EXPECT_TRUE(reportHolds(readFile(reports[0]), list.rows));
    EXPECT_TRUE(dir.workDirectories().empty());
}

TEST(RunShards, ShowsTheProgressOfTheShardsOnATerminal)
{
    SKIP_WITHOUT_PARALLEL();
    SKIP_WITHOUT("tmux", "tmux");
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const auto list = testing::shardableList(12);
    ScriptDirectory dir(list.list);
    // Started with command() and not run(), because the progress bar needs a terminal. The width
    // of 100 columns and height of 20 rows decide how the lines wrap, and so what text() can
    // match.
    const testing::TmuxScreen terminal(dir.command({"-j", "2", "-n", "5", "--binary", testing::ovelundBinary(), "-o",
                                                    "merged.csv", "list.csv", "@" + server->address("udp"), "-t1"}),
                                       dir.path(), 100, 20);
    EXPECT_EQ(terminal.waitForExit(120s), 0);
    const std::string screen = terminal.text();
    // GNU parallel's bar ends at all five shards done, none failed; then the report.
    EXPECT_NE(screen.find("100% 5:0=0s "), std::string::npos) << screen;
    EXPECT_TRUE(screen.ends_with("Report: " + (dir.path() / "merged.csv").string() + "\n")) << screen;
    EXPECT_TRUE(reportHolds(readFile(dir.path() / "merged.csv"), list.rows));
}

TEST(RunShards, AnInterruptOnTheTerminalStillGivesTheReportWithTheRestUnchecked)
{
    SKIP_WITHOUT_PARALLEL();
    SKIP_WITHOUT("tmux", "tmux");
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = "@" + server->address("udp");
    // Each row waits for its slow answer, one at a time: the interrupt comes
    // while the first shard runs, before the others start.
    std::string list;
    // The same name nine times: with -n 3 that is three rows to a shard, and duplicates have to
    // survive both the split and the merge.
    for (int i = 0; i < 9; ++i) list += "slow.ovelund.test\n";
    ScriptDirectory dir(list);
    const testing::TmuxScreen terminal(dir.command({"-j", "1", "-n", "3", "--binary", testing::ovelundBinary(), "-o",
                                                    "merged.csv", "list.csv", resolver, "-t5", "-p1"}),
                                       dir.path(), 100, 20);
    // In the bar, "0:3=" means no shard done and three left, so GNU parallel is running and the
    // first shard has not ended.
    ASSERT_TRUE(terminal.waitForText("0:3=", 60s)) << terminal.text();
    // Gives the first shard time to get an answer for its first row, which is checked below as
    // looked up. Without the pause the interrupt could come before any row is done.
    std::this_thread::sleep_for(2s);
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(60s), 0);
    const std::string screen = terminal.text();
    EXPECT_TRUE(screen.ends_with("run-shards: interrupted; 2 of 3 shards did not come back, their rows are UNCHECKED\n"
                                 "Report: " + (dir.path() / "merged.csv").string() + "\n"))
        << screen;

    // Every row is there, the first shard's first rows looked up.
    const std::string merged = readFile(dir.path() / "merged.csv");
    // The merged report keeps the list's order: the front row comes from the shard that was
    // interrupted, the back row from one that never started.
    const auto rows = reportRows(merged);
    ASSERT_EQ(rows.size(), 9u) << merged;
    EXPECT_EQ(rows.front(), "AS64506;slow.ovelund.test") << merged;
    EXPECT_EQ(rows.back(), "UNCHECKED;slow.ovelund.test") << merged;

    // And a retry of the rest makes it whole.
    dir.write("merged.csv", merged);
    // retry prints the rows still to be looked up as a new list, which goes through the script
    // like any other list. replace then puts the new results into the merged report's rows.
    const auto retry = testing::runReportTool({"retry", "merged.csv"}, dir.path());
    ASSERT_EQ(retry.exitStatus, 0) << retry.standardError;
    dir.write("retry.csv", retry.standardOutput);
    const auto retried = dir.run({"-j", "3", "--binary", testing::ovelundBinary(), "-o", "retried.csv", "retry.csv",
                                  resolver, "-t5"});
    ASSERT_EQ(retried.exitStatus, 0) << retried.standardError;
    const auto replaced = testing::runReportTool({"replace", "merged.csv", "retried.csv"}, dir.path());
    ASSERT_EQ(replaced.exitStatus, 0) << replaced.standardError;
    // All nine rows must be there, none doubled or lost by the round trip through retry and
    // replace.
    EXPECT_TRUE(reportHolds(replaced.standardOutput, std::vector<std::string>(9, "AS64506;slow.ovelund.test")));
}

TEST(RunShards, ShardsThatFailKeepTheirLogsAndNothingIsMerged)
{
    SKIP_WITHOUT_PARALLEL();
    ScriptDirectory dir(testing::shardableList(3).list);
    // The tool rejects -pzero, so every shard fails on its arguments and no resolver is needed.
    const auto outcome =
        dir.run({"-j", "2", "--binary", testing::ovelundBinary(), "-o", "merged.csv", "list.csv", "-pzero"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "merged.csv"));
    EXPECT_NE(outcome.standardError.find("ERROR: "), std::string::npos) << outcome.standardError;
    EXPECT_NE(outcome.standardError.find("run-shards: GNU parallel ended with status 2"), std::string::npos)
        << outcome.standardError;
    // Kept although --keep was not given: after a failure the logs in the work directory are what
    // explains it.
    EXPECT_EQ(dir.workDirectories().size(), 1u);
}

// Every file the folder holds, by name.
std::set<std::string> filesIn(const fs::path& folder)
{
    // Looks at the folder itself and not below it, and throws if the folder does not exist, so a
    // caller that may have lost the folder checks first.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(RunShards, RefusesBadArgumentsBeforeAnythingRuns)
{
    SKIP_WITHOUT("parallel", "parallel");
    ScriptDirectory dir("a.bench.ovelund.test\n");
    dir.write("taken.csv", "mine\n");
    const std::string here = dir.path().string();
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"-n", "0"}, "-n takes a number of shards of at least 1, not '0'"},
        {{"-n", "-2"}, "-n takes a number of shards of at least 1, not '-2'"},
        {{"-j", "0"}, "-j takes a number of shards at once of at least 1, not '0'"},
        {{"-j", "two"}, "-j takes a number of shards at once of at least 1, not 'two'"},
        {{"-o", "taken.csv"}, here + "/taken.csv exists; the merged report never replaces a file"},
        {{"-o", "missing/merged.csv"}, "no folder " + here + "/missing for the merged report " + here +
                                           "/missing/merged.csv"},
    };
    // Taken once, after the list and taken.csv are written, so each case is compared with the same
    // starting state and a file left by one case shows up.
    const auto before = filesIn(dir.path());
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        // The remaining arguments are well formed, so the error can come from the case's own
        // option alone.
        arguments.insert(arguments.end(), {"--binary", testing::ovelundBinary(), "list.csv", "@udp://127.0.0.1:9"});
        const auto outcome = dir.run(arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << c.error;
        EXPECT_EQ(outcome.standardError, "run-shards: " + c.error + "\n");
        EXPECT_TRUE(dir.workDirectories().empty()) << c.error;
        EXPECT_EQ(filesIn(dir.path()), before) << c.error;
    }
    // The comparison of names above would not notice an overwritten file, so its content is
    // checked as well.
    EXPECT_EQ(readFile(dir.path() / "taken.csv"), "mine\n");
}

TEST(RunShards, RefusesAFolderThatCannotTakeTheMergedReportBeforeAnythingRuns)
{
    SKIP_WITHOUT("parallel", "parallel");
    ScriptDirectory dir("a.bench.ovelund.test\n");
    const testing::ReadOnlyFolder readOnly(dir.path());
    // Where the folder cannot be made read-only, unavailable() holds the reason, and the test is
    // skipped with it.
    if (!readOnly.unavailable().empty()) GTEST_SKIP() << readOnly.unavailable();
    const auto outcome = dir.run(readOnly, {"--binary", testing::ovelundBinary(), "list.csv", "@udp://127.0.0.1:9"});
    EXPECT_EQ(outcome.exitStatus, 1);
    const std::string folder = dir.path().string();
    // The report's name is chosen by the script, so the message is compared up to "output_" and
    // the rest left open; the line count below rules out further messages.
    const std::string start =
        "run-shards: can't create a file in " + folder + ", where the merged report " + folder + "/output_";
    EXPECT_TRUE(outcome.standardError.starts_with(start)) << outcome.standardError;
    EXPECT_EQ(testing::splitLines(outcome.standardError).size(), 1u) << outcome.standardError;
    EXPECT_TRUE(dir.workDirectories().empty());
}

// What happens to the merged report's place while the shards run, once the
// first query has come: the checks at the start were right, and the report
// still cannot be written at the end.
TEST(RunShards, AMergedReportThatCannotBeWrittenLeavesTheShardsReports)
{
    SKIP_WITHOUT("parallel", "parallel");
    struct Case {
        std::string_view what;
        // A plain function pointer is enough, as the lambdas below capture nothing and get the
        // path as their argument.
        void (*meanwhile)(const fs::path& output);
    };
    const Case cases[] = {
        {"its name taken", [](const fs::path& output) { std::ofstream(output) << "mine\n"; }},
        {"its folder gone",
         [](const fs::path& output) {
             // fs::remove deletes a directory only when it is empty, which holds as long as
             // nothing has been written to it. The error_code overload keeps a failure from
             // throwing inside the responder's callback.
             std::error_code ignored;
             fs::remove(output.parent_path(), ignored);
         }},
    };
    for (const Case& c : cases) {
        ScriptDirectory dir("a.bench.ovelund.test\nb.bench.ovelund.test\nc.bench.ovelund.test\n");
        fs::create_directories(dir.path() / "out");
        const fs::path output = dir.path() / "out" / "merged.csv";
        // Declared before the responder, like `output`, because the callback refers to both: the
        // responder is destroyed first, so the references stay valid for as long as it can call
        // back.
        bool done = false;
        testing::LoopbackResponder responder(
            "127.0.0.1", [zone = testing::answeringAsTheBenchZone(), &done, &c, &output](const auto& query) {
                // exchange returns the old value: false for the first query, which runs the case's
                // step, and true from then on. The step comes before the answer, so the shard that
                // asked is still waiting and the merge cannot have begun.
                if (!std::exchange(done, true)) c.meanwhile(output);
                return zone(query);
            });
        const auto outcome = dir.run({"-n", "3", "--binary", testing::ovelundBinary(), "-o", output.string(),
                                      "list.csv", "@" + responder.address("udp"), "-t2"});
        EXPECT_EQ(outcome.exitStatus, 1) << c.what << ": " << outcome.standardError;
        const auto kept = dir.workDirectories();
        ASSERT_EQ(kept.size(), 1u) << c.what << ": " << outcome.standardError;
        const auto lines = testing::splitLines(outcome.standardError);
        ASSERT_FALSE(lines.empty()) << c.what;
        // The last line is compared, since other programs may write to standard error before the
        // script gives its own verdict.
        EXPECT_EQ(lines.back(), "run-shards: the merged report " + output.string() +
                                    " could not be written; the shards' reports are in " + kept[0].string())
            << c.what;
        // Three names in three shards make one row each, so every lookup's result is still there
        // although the merge failed.
        for (const std::string shard : {"shard-1", "shard-2", "shard-3"}) {
            const auto report = readFile(kept[0] / "shards" / (shard + ".report.csv"));
            EXPECT_EQ(reportRows(report).size(), 1u) << c.what << ": " << shard << ": " << report;
        }
        // True for the taken name and false for the removed folder. The file put there meanwhile
        // must be untouched, with no half-written report beside it.
        if (fs::exists(output.parent_path())) {
            EXPECT_EQ(filesIn(output.parent_path()), std::set<std::string>{"merged.csv"}) << c.what;
            EXPECT_EQ(readFile(output), "mine\n") << c.what;
        }
    }
}

}  // namespace
}  // namespace ovelund
