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
        // A byte-order mark is skipped at the start only, and only whole.
        {"\xef\xbb\xbf" "a\n", {{"a"}}},
        {"\xef\xbb\xbf", {}},
        {"\xef\xbb\xbf\xef\xbb\xbf" "a\n", {{"\xef\xbb\xbf" "a"}}},
        {"\xef\xbb" "a\n", {{"\xef\xbb" "a"}}},
        {"\xef\xbb", {{"\xef\xbb"}}},
        {"\xff", {{"\xff"}}},
        {"a\n\xef\xbb\xbf" "b\n", {{"a"}, {"\xef\xbb\xbf" "b"}}},
        {"\xef\xbb\xbf\"a\nb\"\n", {{"a\nb"}}},
        {std::string_view("a\0b,\0\n", 6), {{std::string("a\0b", 3), std::string(1, '\0')}}},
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
        // Columns count from the byte after a byte-order mark.
        {"\xef\xbb\xbf" "ab\"c\n", {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
        {"\xff\xfe" "a\0\n\0", {},
         "the file is encoded in UTF-16LE (it begins with the bytes FF FE): only UTF-8 is read"},
        {"\xfe\xff", {}, "the file is encoded in UTF-16BE (it begins with the bytes FE FF): only UTF-8 is read"},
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

// The reader's own buffer: records that the end of its first read cuts,
// from a source that fills every read, beside the same text read in pieces
// of an odd size.
TEST(CsvReader, ReadsRecordsThatABlockBoundaryCuts)
{
    constexpr std::size_t block = CsvReader::firstBufferSize;
    struct Case {
        std::string name;
        std::string around;  // the bytes around the boundary
        std::size_t before;  // how many of them lie before it
        Records records;     // of `around`
    };
    const std::string longLine(50 << 20, 'x');
    const std::vector<Case> cases = {
        {"a record", "abc,def\n", 3, {{"abc", "def"}}},
        {"a quoted field", "\"a\"\"b\nc\",d\n", 4, {{"a\"b\nc", "d"}}},
        {"CR LF", "abc,d\r\n", 6, {{"abc", "d"}}},
        {"CR LF at the end", "abc,d\r\n", 7, {{"abc", "d"}}},
        {"a quoted CR LF", "\"a\r\nb\",d\r\n", 3, {{"a\nb", "d"}}},
        {"a NUL byte", std::string("a\0b,c\n", 6), 1, {{std::string("a\0b", 3), "c"}}},
        {"a line of 50 MB", longLine + "," + longLine + "\n", 10, {{longLine, longLine}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filler records of two fields and four bytes each, the last one
        // longer when the boundary needs it.
        const std::size_t filler = block - c.before;
        std::string text;
        Records records;
        for (std::size_t i = 0; i + 1 < filler / 4; ++i) {
            text += "x,y\n";
            records.push_back({"x", "y"});
        }
        const std::string last(filler - text.size() - 3, 'x');
        text += last + ",y\n";
        records.push_back({last, "y"});
        ASSERT_EQ(text.size(), filler);
        text += c.around;
        records.insert(records.end(), c.records.begin(), c.records.end());

        const Outcome whole = readAll(text, text.size());
        EXPECT_EQ(whole.error, "");
        EXPECT_TRUE(whole.records == records);
        ASSERT_EQ(whole.lines.size(), records.size());
        EXPECT_EQ(whole.lines.back(), records.size());
        if (text.size() < 2 * block) {
            EXPECT_TRUE(readAll(text, 1021) == whole);
        }
    }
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
