#pragma once

#include <cstddef>

namespace ovelund {

// Part `index` of `total` shared out over `parts` (at least one): the first
// parts take one more when it does not divide evenly.
constexpr std::size_t fairShare(std::size_t total, std::size_t parts, std::size_t index)
{
    return total / parts + (index < total % parts ? 1 : 0);
}

}  // namespace ovelund
