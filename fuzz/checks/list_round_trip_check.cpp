#include <algorithm>
#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/quote.h"
#include "checks/csv_pieces.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "files/list_reader.h"
#include "report_tool/list_rows.h"

namespace ovelund::fuzz {
namespace {

// The hosts the list reader gives for the text, or its error.
Result<std::vector<std::string>> hostsOf(std::string_view text)
{
    PieceSource source(text, text.size() + 1);
    auto entries = readCSV(source);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> hosts;
    hosts.reserve(entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i) hosts.emplace_back(entries->url(i));
    return hosts;
}

// The list's records, each written back as split writes a shard's records.
struct Shard {
    std::vector<std::vector<std::string>> records;
    std::string text;
};

Result<Shard> shardOf(std::string_view list)
{
    PieceSource source(list, list.size() + 1);
    CsvReader reader(source, ',');
    CsvRecord record;
    Shard shard;
    for (;;) {
        auto read = reader.next(record);
        if (!read) return std::unexpected(read.error());
        if (!*read) return shard;
        appendListRecord(shard.text, record);
        auto& fields = shard.records.emplace_back();
        for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
    }
}

// The shard's records read back as the list's, other columns too, unless a
// field holds CR LF (a CR before a line's CR LF), which no field can write:
// CR LF reads as LF.
Status keepsItsRecords(std::string_view list, const Shard& shard)
{
    const bool writable = std::ranges::none_of(shard.records, [](const auto& fields) {
        return std::ranges::any_of(fields, [](const std::string& field) { return field.contains("\r\n"); });
    });
    if (!writable) return {};
    PieceSource source(shard.text, shard.text.size() + 1);
    if (readAllRecords(source, ',').records != shard.records) {
        return fail("list " + quote(list) + ": written as a shard " + quote(shard.text) +
                    ", it reads as other records");
    }
    return {};
}

// The hosts, each as the one-field row a retry list holds.
Result<std::string> retryText(const std::vector<std::string>& hosts)
{
    std::string retry;
    for (const std::string& host : hosts) {
        auto row = hostListRow(host);
        if (!row) return std::unexpected(row.error());
        retry += *row;
    }
    return retry;
}

Status readsAs(std::string_view list, std::string_view how, const Result<std::string>& written,
               const std::vector<std::string>& hosts)
{
    if (!written) return fail("list " + quote(list) + ": " + std::string(how), written.error());
    const auto again = hostsOf(*written);
    if (!again) return fail("list " + quote(list) + ": " + std::string(how) + " " + quote(*written), again.error());
    if (*again != hosts) {
        return fail("list " + quote(list) + ": " + std::string(how) + " " + quote(*written) +
                    ", it reads as other hosts");
    }
    return {};
}

}  // namespace

// A list that the list reader takes gives hosts that read back the same, in
// the same order, from its records written as split writes them (which read
// back as the same records), and from the hosts written as a retry list.
Status checkListRoundTrip(std::span<const std::uint8_t> input)
{
    const std::string_view list = asText(input);
    const auto hosts = hostsOf(list);
    if (!hosts) return {};
    const auto shard = shardOf(list);
    if (!shard) return fail("list " + quote(list) + ": its records", shard.error());
    if (auto same = keepsItsRecords(list, *shard); !same) return same;
    if (auto same = readsAs(list, "written as a shard", shard->text, *hosts); !same) return same;
    return readsAs(list, "written as a retry list", retryText(*hosts), *hosts);
}

}  // namespace ovelund::fuzz
