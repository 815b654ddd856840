#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cctype>

#include "base/windows_error_windows.h"

namespace ovelund {
namespace {

// Reports and logs read the same on every system where POSIX has a word.
TEST(WindowsError, CodesWithAPosixWordingUseIt)
{
    const std::pair<unsigned long, std::string> cases[] = {
        {ERROR_FILE_NOT_FOUND, "no such file or directory"},
        {ERROR_PATH_NOT_FOUND, "no such file or directory"},
        {ERROR_FILE_EXISTS, "file exists"},
        {ERROR_ACCESS_DENIED, "permission denied"},
        {WSAECONNREFUSED, "connection refused"},
        {WSAETIMEDOUT, "connection timed out"},
        {WSAEHOSTUNREACH, "no route to host"},
        {WSAHOST_NOT_FOUND, "name or service not known"},
    };
    for (const auto& [code, reason] : cases) EXPECT_EQ(windowsReason(code), reason) << code;
    EXPECT_EQ(windowsError("create", "out.csv", ERROR_FILE_EXISTS).text(), "create out.csv: file exists");
}

TEST(WindowsError, OtherCodesGetTheSystemsTextAsAReason)
{
    const std::string reason = windowsReason(ERROR_SHARING_VIOLATION);
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason[0]))) << reason;
    // No sentence's full stop or line end.
    EXPECT_NE(reason.back(), '.');
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}

}  // namespace
}  // namespace ovelund
