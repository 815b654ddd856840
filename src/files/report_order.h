#pragma once

#include <cstdint>
#include <vector>

#include "files/entry_list.h"

namespace ovelund {

// The entries' indexes in report order: by outcome text, byte-wise (unsigned
// bytes, a proper prefix first: "AS100" before "AS2", every "AS" text before
// the status words), and in list order among equal outcomes, so that a row's
// place depends only on its outcome and its place in the list.
std::vector<std::uint32_t> reportOrder(const EntryList& entries);

}  // namespace ovelund
