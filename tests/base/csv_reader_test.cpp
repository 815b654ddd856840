#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/csv_reader.h"
#include "checks/csv_pieces.h"

namespace ovelund {
namespace {

using Records = std::vector<std::vector<std::string>>;

using Outcome = fuzz::CsvOutcome;

Outcome readAll(std::string_view text, std::size_t chunk = 4096, char separator = ',')
{
    fuzz::PieceSource source(text, chunk);
    return fuzz::readAllRecords(source, separator);
}

// Chunk sizes that put every line ending and quote on a read boundary somewhere.
constexpr std::size_t chunkSizes[] = {1, 2, 3, 4096};

TEST(CsvReader, ReadsWellFormedRecords)
{
    struct Case {
        std::string_view text;
        Records records;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n\r\n", {}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a\r", {{"a"}}},
        {"a\r\r", {{"a\r"}}},
        {"a\rb\rc\n", {{"a\rb\rc"}}},
        {"a\r\r\n", {{"a\r"}}},
        {"\r", {}},
        {"a\n\r", {{"a"}}},
        {"  a,\t b \n", {{"a", "b "}}},
        {" \n", {{""}}},
        {",\n", {{"", ""}}},
        {"a, \n", {{"a", ""}}},
        {"\xc2\xa0\xe3\x80\x80\xc2\x85x\n", {{"x"}}},
        {"\xe2\x80\x8bx\n", {{"\xe2\x80\x8bx"}}},
        {"\xef\xbb\xbf" "a\n", {{"\xef\xbb\xbf" "a"}}},
        {"\"a,b\",c\n", {{"a,b", "c"}}},
        {"\"a\"\"b\"\"\"\n", {{"a\"b\""}}},
        {"\"\",\"\"", {{"", ""}}},
        {"  \"a\"\r\n", {{"a"}}},
        {"\"a\r\nb\nc\"\n", {{"a\nb\nc"}}},
        {"\"a\rb\"\n", {{"a\rb"}}},
        {"\"a\n\n\",x\n", {{"a\n\n", "x"}}},
        {"\"a\nb\",\"c\nd\",e\n", {{"a\nb", "c\nd", "e"}}},
        {"a,b,\n", {{"a", "b", ""}}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : chunkSizes) {
            const Outcome outcome = readAll(c.text, chunk);
            EXPECT_EQ(outcome.error, "") << c.text << " chunk " << chunk;
            EXPECT_EQ(outcome.records, c.records) << c.text << " chunk " << chunk;
        }
    }
}

TEST(CsvReader, GivesTheLineOnWhichEachRecordBegins)
{
    const Outcome outcome = readAll("a\n\n\"b\nc\"\r\n\r\nd");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.records, (Records{{"a"}, {"b\nc"}, {"d"}}));
    EXPECT_EQ(outcome.lines, (std::vector<std::size_t>{1, 3, 6}));
}

TEST(CsvReader, NamesTheLineAndByteColumnOfEveryFault)
{
    struct Case {
        std::string_view text;
        Records before;  // what was read before the fault
        std::string_view error;
    };
    const Case cases[] = {
        {"a\na,b\n", {{"a"}}, "record on line 2: wrong number of fields"},
        {"a,b\n\n \n", {{"a", "b"}}, "record on line 3: wrong number of fields"},
        {"a,b\n\"x\ny\"\n", {{"a", "b"}}, "record on line 2: wrong number of fields"},
        {"ab\"c\n", {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
        {"a,b\"\n", {}, "parse error on line 1, column 4: bare \" in non-quoted-field"},
        {" \xc2\xa0" "a\"\n", {}, "parse error on line 1, column 5: bare \" in non-quoted-field"},
        {"x,\"a\" ,y\n", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
        {"\"a\"b\n", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
        {"\"a\"\r\r\n", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
        {"\"a\nb\"c\n", {},
         "record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
        {"\"a\nb\",c\"d\n", {},
         "record on line 1; parse error on line 2, column 5: bare \" in non-quoted-field"},
        {"\"abc", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
        {"\"abc\n", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
        {"\"abc\r\n", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
        {"\"abc\n\r", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
        {"x\n\n\"a\nbc\n", {{"x"}},
         "record on line 3; parse error on line 4, column 4: extraneous or missing \" in quoted-field"},
        {"x\n\"a\n\n\n", {{"x"}},
         "record on line 2; parse error on line 4, column 2: extraneous or missing \" in quoted-field"},
        {"\"a\"\"\n", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : chunkSizes) {
            const Outcome outcome = readAll(c.text, chunk);
            EXPECT_EQ(outcome.error, c.error) << c.text << " chunk " << chunk;
            EXPECT_EQ(outcome.records, c.before) << c.text << " chunk " << chunk;
        }
    }
}

TEST(CsvReader, TakesTheSeparatorItIsGiven)
{
    EXPECT_EQ(readAll("a;b,c;\"d;e\"\n", 4096, ';').records, (Records{{"a", "b,c", "d;e"}}));
}

TEST(CsvReader, HoldsLinesAndFieldsLongerThanItsBuffer)
{
    const std::string longField(10000, 'x');
    const std::string text = longField + "," + longField + "\n\"" + longField + "\n" + longField + "\",y\n";
    const Outcome outcome = readAll(text);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.records, (Records{{longField, longField}, {longField + "\n" + longField, "y"}}));
}

TEST(CsvReader, PassesOnAFailureOfItsSource)
{
    fuzz::PieceSource source("a\nb", 4096, "read list.csv: input/output error");
    const Outcome outcome = fuzz::readAllRecords(source, ',');
    EXPECT_EQ(outcome.records, (Records{{"a"}}));
    EXPECT_EQ(outcome.error, "read list.csv: input/output error");
}

}  // namespace
}  // namespace ovelund
