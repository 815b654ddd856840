// The Debian package that cpack makes of this build: its name and the
// runtime libraries it depends on, and the tool unpacked from it into a
// root of its own (dpkg -x), run against a local server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/loopback_responder.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program, found on PATH unless given by its path.
testing::ProcessOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                            const fs::path& directory)
{
    const auto path = program.find('/') == std::string::npos ? testing::findOnPath(program) : program;
    testing::ChildProcess child(path.value_or(program), arguments, directory);
    return child.wait(120s);
}

TEST(DebianPackage, InstallsTheToolsAndTheReadmeAndTheInstalledToolRuns)
{
    for (const char* program : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"}) {
        if (!testing::findOnPath(program)) GTEST_SKIP() << program << " is not installed: bash scripts/install-deps.sh";
    }
    testing::TempDir dir;
    const auto packed = run("cpack", {"--config", OVELUND_BUILD_DIR "/CPackConfig.cmake", "-B", "packages"}, dir.path());
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardOutput << packed.standardError;
    const fs::path package = dir.path() / "packages" / ("ovelund_" OVELUND_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::exists(package)) << packed.standardOutput;

    // The dependencies come from the libraries the tool links, with their
    // Debian package names.
    const auto depends = run("dpkg-deb", {"--field", package.string(), "Depends"}, dir.path());
    for (const char* library : {"libgnutls30", "libidn2-0", "libcurl3-gnutls", "libngtcp2-9", "libnghttp3-3",
                                "libsodium23", "libstdc++6"}) {
        EXPECT_NE(depends.standardOutput.find(library), std::string::npos) << library << " in " << depends.standardOutput;
    }

    const auto unpacked = run("dpkg-deb", {"-x", package.string(), "root"}, dir.path());
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.standardError;
    const fs::path root = dir.path() / "root";
    EXPECT_TRUE(fs::exists(root / "usr/share/doc/ovelund/README.md"));
    const auto help = run((root / "usr/bin/ovelund-report").string(), {"--help"}, dir.path());
    EXPECT_EQ(help.exitStatus, 0) << help.standardError;

    testing::LoopbackResponder responder("127.0.0.1", testing::answeringAsTheBenchZone());
    testing::TempDir runDir;
    runDir.write("list.csv", "a.bench.ovelund.test\n");
    const auto outcome = run((root / "usr/bin/ovelund").string(), {"@" + responder.address("udp"), "list.csv"},
                             runDir.path());
    EXPECT_TRUE(testing::ranToTheEnd(outcome, runDir.path(), {"AS64600  a.bench.ovelund.test"},
                                     {"AS64600;a.bench.ovelund.test"}));
}

}  // namespace
}  // namespace ovelund
