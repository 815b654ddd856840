#pragma once

#include <string>
#include <string_view>

namespace ovelund::testing {

// The programs the end-to-end tests drive: the build's own, or others the
// environment names, such as the Windows exes behind a wine runner
// (scripts/windows/test-under-wine.sh):
//   OVELUND_TEST_BINARY, OVELUND_TEST_REPORT_BINARY   the two programs
//   OVELUND_TEST_BINARY_KIND=windows-under-wine       what they are
std::string ovelundBinary();
std::string reportToolBinary();
// The build's own ovelund, whatever the environment names.
std::string builtOvelundBinary();

// True when the programs are the Windows exes run by wine. Tests use it where
// Windows shows a thing its own way (the program name, paths), and to skip
// what wine cannot show (POSIX signals and FIFOs, ICMP errors on UDP).
bool drivesWindowsUnderWine();

// The program's name as its usage text shows it ("ovelund" or "ovelund.exe").
std::string shownProgramName(std::string_view name);

// A relative path written with '/' as the programs print it: with '\' on
// Windows.
std::string shownPath(std::string_view path);

// Why a UDP read from a port nobody listens on fails. Linux reports the ICMP
// "port unreachable" as "connection refused" (and so does Windows); wine does
// not deliver ICMP errors to Windows programs, so there the read times out.
std::string closedUdpPortCause();

// Skips a test that wine cannot show, saying why.
#define OVELUND_SKIP_UNDER_WINE(why) \
    if (::ovelund::testing::drivesWindowsUnderWine()) GTEST_SKIP() << "under wine: " << why

}  // namespace ovelund::testing
