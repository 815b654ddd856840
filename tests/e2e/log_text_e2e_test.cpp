// A resolver that puts a line feed and a terminal escape sequence into its
// TXT answer, through the real binary: the row still logs one line, with the
// bytes escaped, and the report keeps them as they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_case.h"
#include "dns/message.h"
#include "support/child_process.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::Bytes;
using testing::ReceivedQuery;
using testing::ResponderAction;

constexpr std::string_view forgedText = "64001\n\x1b[2JAS9  forged.test";

testing::AnswerRecord txtRecord(std::string_view text)
{
    Bytes data{static_cast<std::uint8_t>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return {dns::RecordType::TXT, data};
}

// forged.test is at 192.0.2.1, whose TXT answer is the forged text; every
// other name is at 192.0.2.2, whose TXT answer is an ordinary one.
std::vector<ResponderAction> answer(const ReceivedQuery& query)
{
    const auto message = dns::parseMessage(query.message);
    if (!message || message->questions.size() != 1) return {};
    const dns::Question& question = message->questions[0];
    const bool forged = question.name.size() > 1 && question.name[0] == 1 && question.name[1] == '1';
    if (question.type == dns::RecordType::TXT) {
        return {ResponderAction::send(
            testing::replyTo(query.message, {txtRecord(forged ? forgedText : "64500 | 192.0.2.0/24")}))};
    }
    const Bytes forgedName{6, 'f', 'o', 'r', 'g', 'e', 'd', 4, 't', 'e', 's', 't', 0};
    const bool forgedHost = std::ranges::equal(question.name, forgedName, {}, [](std::uint8_t byte) {
        return static_cast<std::uint8_t>(asciiLower(static_cast<char>(byte)));
    });
    return {ResponderAction::send(testing::replyTo(query.message, {testing::aRecord(192, 0, 2, forgedHost ? 1 : 2)}))};
}

TEST(LogLines, AForgedTxtAnswerStaysOnItsRowsLineAndKeepsItsBytesInTheReport)
{
    testing::LoopbackResponder responder("127.0.0.1", answer);
    testing::TempDir dir;
    dir.write("list.csv", "forged.test\nplain.test\n");
    const auto outcome = testing::runOvelund({"@" + responder.address("udp"), "-t2", "list.csv"}, dir.path());

    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError.find('\x1b'), std::string::npos) << outcome.standardError;

    const auto lines = testing::splitLines(outcome.standardError);
    const auto count = std::ranges::find(lines, "URLs in list: 2");
    ASSERT_NE(count, lines.end()) << outcome.standardError;
    ASSERT_TRUE(lines.back().starts_with("All done in ")) << outcome.standardError;
    std::vector<std::string> rowLines(count + 1, lines.end() - 1);
    std::ranges::sort(rowLines);
    EXPECT_EQ(rowLines, (std::vector<std::string>{R"(AS64001\n\x1b[2JAS9  forged.test)", "AS64500  plain.test"}));

    const auto reports = testing::reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(testing::readFile(reports[0]),
              "ASN;Domain\n"
              "\"AS64001\n\x1b[2JAS9\";forged.test\n"
              "AS64500;plain.test\n");
}

// Hosts that differ from plain.test only by characters that show as nothing
// (a zero-width space, a byte-order mark past the start of the list, where it
// is data, a word joiner) are told apart in the log; the report keeps their
// bytes.
TEST(LogLines, InvisibleCharactersOfAHostShowAsEscapes)
{
    testing::LoopbackResponder responder("127.0.0.1", answer);
    testing::TempDir dir;
    dir.write("list.csv", "plain\xe2\x80\x8b.test\n\xef\xbb\xbfplain.test\nplain.test\xe2\x81\xa0\n");
    const auto outcome = testing::runOvelund({"@" + responder.address("udp"), "-t2", "list.csv"}, dir.path());
    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(),
                                     {R"(AS64500  \ufeffplain.test)", R"(AS64500  plain\u200b.test)",
                                      R"(AS64500  plain.test\u2060)"},
                                     {"AS64500;\xef\xbb\xbfplain.test", "AS64500;plain\xe2\x80\x8b.test",
                                      "AS64500;plain.test\xe2\x81\xa0"}));
}

}  // namespace
}  // namespace ovelund
