// What asking for each row's host by its lookup name (dns::lookupName: an
// ASCII host as it stands, another one as its A-label) costs beside the copy
// of the host that the question held before, for the rows of a list: the
// list is read once (its read time is printed for scale), then the two
// passes alternate `rounds` times and their medians are printed per million
// rows.
//
//   ovelund_idna_cost <list.csv> [rounds]
//
// e.g. seq 1 1000000 | sed 's/$/.bench.ovelund.test/' > list.csv

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/parse_int.h"
#include "dns/idna.h"
#include "files/list_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ovelund_idna_cost <list.csv> [rounds]\n");
        return 1;
    }
    std::int64_t rounds = 11;
    if (argc > 2) {
        auto parsed = ovelund::parseInt(argv[2]);
        if (!parsed || *parsed < 1) {
            std::fprintf(stderr, "ovelund_idna_cost: rounds must be a number of at least 1\n");
            return 1;
        }
        rounds = *parsed;
    }

    const auto readStart = Clock::now();
    auto entries = ovelund::readCSV(argv[1]);
    const double readTime = millisecondsSince(readStart);
    if (!entries) {
        std::fprintf(stderr, "ovelund_idna_cost: %s\n", entries.error().text().c_str());
        return 1;
    }
    if (entries->empty()) {
        std::fprintf(stderr, "ovelund_idna_cost: the list is empty\n");
        return 1;
    }

    // Each pass adds up the names' sizes, so that neither is optimised away.
    std::size_t sink = 0;
    std::vector<double> copies;
    std::vector<double> conversions;
    std::size_t failed = 0;
    for (std::int64_t round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        for (std::size_t index = 0; index < entries->size(); ++index) sink += std::string{entries->url(index)}.size();
        copies.push_back(millisecondsSince(start));

        start = Clock::now();
        failed = 0;
        for (std::size_t index = 0; index < entries->size(); ++index) {
            auto name = ovelund::dns::lookupName(entries->url(index));
            if (name) sink += name->size();
            else ++failed;
        }
        conversions.push_back(millisecondsSince(start));
    }

    const double perMillion = 1e6 / static_cast<double>(entries->size());
    const double copy = median(copies) * perMillion;
    const double conversion = median(conversions) * perMillion;
    std::printf("rows %zu (%zu without an A-label form), rounds %lld, checksum %zu\n", entries->size(), failed,
                static_cast<long long>(rounds), sink);
    std::printf("per 1M rows: list read %.1f ms; copy of the host %.2f ms; lookup name %.2f ms; difference %.2f ms\n",
                readTime * perMillion, copy, conversion, conversion - copy);
    return 0;
}
