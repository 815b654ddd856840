#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ovelund::net {

// Descriptors waited on together behind one descriptor of their own, which
// is readable while any of them is: a loop watches that one, whatever
// number the set holds, and asks which are ready only when it is. Each is
// told apart by a tag of the caller's.
class ReadySet {
public:
    static Result<ReadySet> make();

    int descriptor() const { return fd_.get(); }

    // Waited on for reading (an error on it counts as readable).
    Status add(int fd, std::uint32_t tag);
    // Call before closing the descriptor.
    void remove(int fd);

    // The tags of the descriptors readable now, at most tags.size() of
    // them, without waiting: how many were written.
    Result<std::size_t> ready(std::span<std::uint32_t> tags);

private:
    explicit ReadySet(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace ovelund::net
