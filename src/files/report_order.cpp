#include "files/report_order.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace ovelund {

namespace {

// The rows of one outcome text: how many at first, then where the next goes.
struct Group {
    std::string text;
    std::size_t next = 0;
};

}  // namespace

// A counting sort: lists hold few distinct outcomes, so the groups are found
// once, ordered by their texts, and every row is put in its group's place in
// one pass in list order, which keeps equal outcomes in list order.
std::vector<std::uint32_t> reportOrder(const EntryList& entries)
{
    std::vector<Group> groups;
    std::unordered_map<std::uint32_t, std::size_t> groupOfCode;
    std::unordered_map<std::string, std::size_t> groupOfText;  // the rare outcomes with texts of their own
    const auto groupOf = [&](std::size_t index) {
        const std::uint32_t code = entries.outcomeCode(index);
        if (EntryList::isOtherText(code)) {
            auto [found, added] = groupOfText.try_emplace(entries.asn(index), groups.size());
            if (added) groups.push_back({found->first});
            return found->second;
        }
        auto [found, added] = groupOfCode.try_emplace(code, groups.size());
        if (added) groups.push_back({EntryList::codeText(code)});
        return found->second;
    };

    for (std::size_t index = 0; index < entries.size(); ++index) ++groups[groupOf(index)].next;

    std::vector<std::size_t> byText(groups.size());
    for (std::size_t i = 0; i < byText.size(); ++i) byText[i] = i;
    // std::string compares its bytes as unsigned values, a proper prefix first.
    std::sort(byText.begin(), byText.end(), [&](std::size_t a, std::size_t b) { return groups[a].text < groups[b].text; });
    std::size_t start = 0;
    for (const std::size_t group : byText) {
        const std::size_t size = std::exchange(groups[group].next, start);
        start += size;
    }

    std::vector<std::uint32_t> order(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        order[groups[groupOf(index)].next++] = static_cast<std::uint32_t>(index);
    }
    return order;
}

}  // namespace ovelund
