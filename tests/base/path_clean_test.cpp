#include <gtest/gtest.h>

#include <string_view>

#include "base/path_clean.h"

namespace ovelund {
namespace {

struct PathCase {
    std::string_view path;
    std::string_view cleaned;
};

TEST(PathClean, PosixRules)
{
    const PathCase cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"top.csv", "top.csv"},
        {"data/./in//top.csv", "data/in/top.csv"},
        {"a/../b.csv", "b.csv"},
        {"a/b/../../c", "c"},
        {"a/..", "."},
        {"../x.csv", "../x.csv"},
        {"../../x", "../../x"},
        {"a/../../x", "../x"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/", "/a/b"},
        {"dir/", "dir"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {"..x/.x", "..x/.x"},
        {"a\\b/c", "a\\b/c"},
        {"c:x", "c:x"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPosixPath(c.path), c.cleaned) << c.path;
}

TEST(PathClean, WindowsRules)
{
    const PathCase cases[] = {
        {"", "."},
        {".", "."},
        {"top.csv", "top.csv"},
        {"data/./in//top.csv", "data\\in\\top.csv"},
        {"a/../b.csv", "b.csv"},
        {"../x.csv", "..\\x.csv"},
        {"a\\..\\..\\x", "..\\x"},
        {"a/..", "."},
        {"dir\\", "dir"},
        {"\\", "\\"},
        {"/", "\\"},
        {"\\..\\a", "\\a"},
        {"/a//b/", "\\a\\b"},
        // Drive prefixes.
        {"C:", "C:."},
        {"C:\\", "C:\\"},
        {"c:/", "c:\\"},
        {"C:\\..\\x", "C:\\x"},
        {"C:/data/../top.csv", "C:\\top.csv"},
        {"C:top.csv", "C:top.csv"},
        {"C:..\\x", "C:..\\x"},
        {"C:a\\..", "C:."},
        {"C:a:b", "C:a:b"},
        // Share prefixes.
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"//server/share/dir/../top.csv", "\\\\server\\share\\top.csv"},
        {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
        {"\\\\server\\\\share", "\\\\server\\share"},
        {"\\\\server", "\\\\server"},
        {"\\\\\\x", "\\x"},
        // A first element with ":" must not turn into a drive.
        {"x\\..\\c:y", ".\\c:y"},
        {"./c:y", ".\\c:y"},
        {"a:b/c", "a:b\\c"},
        {"dir/a:b", "dir\\a:b"},
        {"file:stream", ".\\file:stream"},
        {"1:x", ".\\1:x"},
        {"\\c:y", "\\c:y"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanWindowsPath(c.path), c.cleaned) << c.path;
}

TEST(PathClean, FollowsTheBuildPlatform)
{
#ifdef _WIN32
    EXPECT_EQ(cleanPath("a/./b"), "a\\b");
#else
    EXPECT_EQ(cleanPath("a/./b"), "a/b");
#endif
}

}  // namespace
}  // namespace ovelund
