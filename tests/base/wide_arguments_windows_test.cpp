#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide_arguments_windows.h"

namespace ovelund {
namespace {

TEST(WideArguments, ArriveAsUtf8InTheArgvForm)
{
    // As wmain is given them: the C runtime has split the command line at
    // spaces outside quotes and taken the quotes off.
    std::vector<std::wstring> wide{L"C:\\tools\\ovelund.exe",
                                   L"caf\u00e9.csv",
                                   L"\u65e5\u672c\u8a9e spaced",
                                   L"quote\"inside",
                                   L"",
                                   L"@9.9.9.9",
                                   L"\U0001F600 beyond the basic plane"};
    std::vector<wchar_t*> argv;
    for (std::wstring& text : wide) argv.push_back(text.data());
    WideArguments arguments(static_cast<int>(argv.size()), argv.data());

    ASSERT_EQ(arguments.count(), 7);
    const std::vector<std::string> utf8(arguments.values(), arguments.values() + arguments.count());
    EXPECT_EQ(utf8, (std::vector<std::string>{"C:\\tools\\ovelund.exe", "caf\xc3\xa9.csv",
                                              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e spaced", "quote\"inside", "",
                                              "@9.9.9.9", "\xf0\x9f\x98\x80 beyond the basic plane"}));
    EXPECT_EQ(arguments.values()[7], nullptr);
}

TEST(WideArguments, NoArgumentsAtAll)
{
    WideArguments arguments(0, nullptr);
    EXPECT_EQ(arguments.count(), 0);
    EXPECT_EQ(arguments.values()[0], nullptr);
}

}  // namespace
}  // namespace ovelund
