#include "files/entry_list.h"

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ovelund {

namespace {

constexpr std::array statusTexts{statusUnchecked, statusError, statusUnresolved, statusUndefined};

// The word as an AS number when it is a plain decimal number below `limit`:
// digits only, no leading zero, so that the number prints as the word.
std::optional<std::uint32_t> plainNumber(std::string_view word, std::uint32_t limit)
{
    if (word.empty() || word.size() > 10 || (word.front() == '0' && word.size() > 1)) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number >= limit) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

// The outcome texts that are no status word and no plain AS number, by
// entry; rare, and set from any lookup thread.
struct EntryList::OtherTexts {
    std::mutex mutex;
    std::unordered_map<std::size_t, std::string> texts;
};

EntryList::EntryList() : otherTexts_(std::make_unique<OtherTexts>()) {}
EntryList::EntryList(EntryList&&) noexcept = default;
EntryList& EntryList::operator=(EntryList&&) noexcept = default;
EntryList::~EntryList() = default;

void EntryList::startBlock()
{
    // Room for a little more than the last block's hosts took, so that a
    // block mostly fills without growing; what a grown one left free is
    // given back.
    std::size_t expected = 32 * blockRows;
    if (!blocks_.empty()) {
        std::string& last = blocks_.back().bytes;
        if (last.capacity() - last.size() > last.size() / 8) last.shrink_to_fit();
        expected = last.size() + last.size() / 16;
    }
    Block& block = blocks_.emplace_back();
    block.bytes.reserve(expected);
    block.ends.reserve(blockRows);
    block.outcomes.reserve(blockRows);
}

Status EntryList::append(std::string_view host)
{
    if (size() >= maxSize) return fail("more than " + std::to_string(maxSize) + " entries");
    if (size_ % blockRows == 0) startBlock();
    Block& block = blocks_.back();
    if (host.size() > std::numeric_limits<std::uint32_t>::max() - block.bytes.size()) {
        return fail("the host names of " + std::to_string(blockRows) + " rows take more than 4 GiB");
    }
    block.bytes.append(host.data(), host.size());
    block.ends.push_back(static_cast<std::uint32_t>(block.bytes.size()));
    block.outcomes.push_back(firstStatusCode + static_cast<std::uint32_t>(EntryStatus::unchecked));
    ++size_;
    return {};
}

std::string_view EntryList::url(std::size_t index) const
{
    const Block& block = blocks_[index / blockRows];
    const std::size_t row = index % blockRows;
    const std::uint32_t start = row == 0 ? 0 : block.ends[row - 1];
    return std::string_view(block.bytes).substr(start, block.ends[row] - start);
}

void EntryList::setStatus(std::size_t index, EntryStatus status)
{
    outcomeOf(index) = firstStatusCode + static_cast<std::uint32_t>(status);
}

void EntryList::setAsWord(std::size_t index, std::string_view word)
{
    if (auto number = plainNumber(word, firstStatusCode)) {
        outcomeOf(index) = *number;
        return;
    }
    std::string text = "AS";
    text += word;
    const std::lock_guard lock(otherTexts_->mutex);
    otherTexts_->texts[index] = std::move(text);
    outcomeOf(index) = otherText;
}

void EntryList::setAsn(std::size_t index, std::string_view text)
{
    for (std::size_t status = 0; status < statusTexts.size(); ++status) {
        if (text == statusTexts[status]) return setStatus(index, static_cast<EntryStatus>(status));
    }
    if (text.starts_with("AS")) return setAsWord(index, text.substr(2));
    const std::lock_guard lock(otherTexts_->mutex);
    otherTexts_->texts[index] = std::string(text);
    outcomeOf(index) = otherText;
}

std::string EntryList::codeText(std::uint32_t code)
{
    if (code >= firstStatusCode) return std::string(statusTexts.at(code - firstStatusCode));
    char digits[16] = "AS";
    const auto printed = std::to_chars(digits + 2, std::end(digits), code);
    return std::string(digits, printed.ptr);
}

void EntryList::appendAsn(std::string& out, std::size_t index) const
{
    const std::uint32_t code = outcomeCode(index);
    if (code != otherText) {
        out += codeText(code);
        return;
    }
    const std::lock_guard lock(otherTexts_->mutex);
    out += otherTexts_->texts.at(index);
}

std::string EntryList::asn(std::size_t index) const
{
    std::string text;
    appendAsn(text, index);
    return text;
}

}  // namespace ovelund
