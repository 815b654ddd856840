#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/quote.h"
#include "checks/csv_pieces.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "checks/scratch_file.h"
#include "files/list_reader.h"
#include "report_tool/list_rows.h"

namespace ovelund::fuzz {
namespace {

// The hosts the list reader gives for the text, or its error.
Result<std::vector<std::string>> hostsOf(std::string_view text)
{
    static const ScratchFile file;
    if (auto written = file.write(text); !written) return std::unexpected(written.error());
    auto entries = readCSV(file.path().string());
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> hosts;
    hosts.reserve(entries->size());
    for (auto& entry : *entries) hosts.push_back(std::move(entry.url));
    return hosts;
}

// The list's records, each written back as split writes a shard's records.
Result<std::string> shardText(std::string_view list)
{
    PieceSource source(list, list.size() + 1);
    CsvReader reader(source, ',');
    CsvRecord record;
    std::string shard;
    for (;;) {
        auto read = reader.next(record);
        if (!read) return std::unexpected(read.error());
        if (!*read) return shard;
        appendListRecord(shard, record);
    }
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
// the same order, from its records written as split writes them, and from
// the hosts written as a retry list.
Status checkListRoundTrip(std::span<const std::uint8_t> input)
{
    const std::string_view list = asText(input);
    const auto hosts = hostsOf(list);
    if (!hosts) return {};
    if (auto shard = readsAs(list, "written as a shard", shardText(list), *hosts); !shard) return shard;
    return readsAs(list, "written as a retry list", retryText(*hosts), *hosts);
}

}  // namespace ovelund::fuzz
