#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovelund {

// The outcomes an entry can hold besides "AS<word>".
inline constexpr std::string_view statusUnchecked = "UNCHECKED";
inline constexpr std::string_view statusError = "ERROR";
inline constexpr std::string_view statusUnresolved = "UNRESOLVED";
inline constexpr std::string_view statusUndefined = "UNDEFINED";

enum class EntryStatus : std::uint8_t { unchecked, error, unresolved, undefined };

// The entries of a list, in list order, each a `url` (the host name taken
// from its row) and an `asn` (its outcome: "AS<word>" or a status word),
// as a record per entry would hold them. Kept compact for lists
// of many millions: the hosts one after the other in blocks of rows, the
// outcome one number a row (the AS number itself where the word is a plain
// decimal number), any other outcome text aside; texts are made only when
// asked for.
//
// Concurrency: while nothing is appended, each entry's outcome may be set
// from a thread of its own, different entries at the same time; reading an
// outcome needs the writer's thread to be done with it (joined).
class EntryList {
public:
    // Row numbers of a report order are 32-bit.
    static constexpr std::size_t maxSize = std::numeric_limits<std::uint32_t>::max();

    EntryList();
    EntryList(EntryList&&) noexcept;
    EntryList& operator=(EntryList&&) noexcept;
    ~EntryList();

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Appends an entry whose outcome is "UNCHECKED". Fails at maxSize entries.
    Status append(std::string_view host);

    // The entry's host name; stays valid until the next append.
    std::string_view url(std::size_t index) const;

    void setStatus(std::size_t index, EntryStatus status);
    // The outcome "AS" followed by the word.
    void setAsWord(std::size_t index, std::string_view word);
    // Any outcome text, as a report holds it.
    void setAsn(std::size_t index, std::string_view text);

    // Appends the entry's outcome text to `out`.
    void appendAsn(std::string& out, std::size_t index) const;
    std::string asn(std::size_t index) const;

    // A number for each outcome, equal for equal texts; an outcome text that
    // is neither a status word nor "AS" and a plain decimal number all of its
    // own, told by `isOtherText`.
    std::uint32_t outcomeCode(std::size_t index) const
    {
        return blocks_[index / blockRows].outcomes[index % blockRows];
    }
    static bool isOtherText(std::uint32_t code) { return code == otherText; }
    static std::string codeText(std::uint32_t code);

private:
    static constexpr std::size_t blockRows = 4096;
    // Codes from here on are no AS numbers (4294967280 and up are written
    // as other texts).
    static constexpr std::uint32_t firstStatusCode = 0xFFFFFFF0;
    static constexpr std::uint32_t otherText = firstStatusCode + 4;

    // `blockRows` consecutive rows: the hosts back to back with each row's
    // end in `bytes`, and the outcomes. A list grows by blocks, so that no
    // large array is ever copied to grow.
    struct Block {
        std::string bytes;
        std::vector<std::uint32_t> ends;
        std::vector<std::uint32_t> outcomes;
    };
    struct OtherTexts;

    void startBlock();
    std::uint32_t& outcomeOf(std::size_t index) { return blocks_[index / blockRows].outcomes[index % blockRows]; }

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
    std::unique_ptr<OtherTexts> otherTexts_;
};

}  // namespace ovelund
