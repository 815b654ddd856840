/*
 * Cuts a CSV list into shard files in two passes over it. The first pass reads the whole list to
 * refuse a bad one and to count its records; the second opens it again and copies the records out.
 * One CsvReader serves all the shards, so each writeShard() call goes on where the one before
 * stopped, and the calls must be made in shard order. A second pass that finds fewer or more
 * records than the first ends in an error.
 */
#include "report_tool/list_split.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/csv_reader.h"
#include "base/input_file.h"
#include "files/list_reader.h"
#include "files/report_buffer.h"
#include "report_tool/list_rows.h"
#include "report_tool/output_files.h"

namespace ovelund {

namespace {

constexpr std::string_view listChanged = "the list changed while it was being split";

Result<std::size_t> countRecords(const std::string& listPath)
{
    // The tool's own reading: what it would refuse is refused before any
    // shard is written, with the words the tool would use.
    auto entries = readCSV(listPath);
    if (!entries) return fail("can't read CSV list", entries.error());
    return entries->size();
}

Status writeShard(CsvReader& reader, const std::string& path, std::size_t records)
{
    auto file = createNewFile(path);
    if (!file) return std::unexpected(file.error());
    ReportBuffer buffer(*file);
    CsvRecord record;
    std::string row;
    for (std::size_t i = 0; i < records; ++i) {
        auto read = reader.next(record);
        if (!read) return fail("can't read CSV list", read.error());
        // The list ended before the counted records were all read.
        if (!*read) return fail(std::string(listChanged));
        row.clear();
        appendListRecord(row, record);
        if (auto written = buffer.write(row); !written) return written;
    }
    // Rows pass through the buffer, so the shard counts as written only once finish() succeeds.
    return buffer.finish();
}

}  // namespace

std::string shardName(std::size_t index, std::size_t count)
{
    const std::string number = std::to_string(index + 1);
    const std::size_t width = std::to_string(count).size();
    // Index 6 of 12 is number "7" at width 2, so one zero goes before it. min() keeps the
    // subtraction from wrapping round when the number is longer than the width.
    return "shard-" + std::string(width - std::min(width, number.size()), '0') + number + ".csv";
}

std::size_t shardSize(std::size_t records, std::size_t index, std::size_t count)
{
    // 10 records in 4 shards: 10 / 4 is 2 and 2 are left over, so the sizes are 3, 3, 2 and 2.
    // `count` must not be 0.
    return records / count + (index < records % count ? 1 : 0);
}

Result<std::vector<std::string>> splitList(const std::string& listPath, std::size_t count,
                                           const std::string& directory)
{
    auto records = countRecords(listPath);
    if (!records) return std::unexpected(records.error());

    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) return fail("can't make the directory '" + directory + "': " + made.message());

    auto list = InputFile::open(listPath);
    if (!list) return fail("can't read CSV list", list.error());
    CsvReader reader(*list, ',');
    std::vector<std::string> shards;
    // With more shards than records the last ones get no record, but their files are still
    // created.
    for (std::size_t index = 0; index < count; ++index) {
        shards.push_back((std::filesystem::path(directory) / shardName(index, count)).string());
        auto written = writeShard(reader, shards.back(), shardSize(*records, index, count));
        // Shards already written stay in place. As createNewFile() replaces nothing, another run
        // into the same directory fails on the first of them.
        if (!written) return fail("can't write shard '" + shards.back() + "'", written.error());
    }
    CsvRecord extra;
    // The shard sizes add up to the counted records, so the reader must be at the end here.
    if (auto read = reader.next(extra); !read || *read) return fail(std::string(listChanged));
    return shards;
}

}  // namespace ovelund
