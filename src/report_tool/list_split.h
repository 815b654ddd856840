#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace ovelund {

// "shard-07.csv": the index from 1, zero-padded to the width of `count`.
std::string shardName(std::size_t index, std::size_t count);

// How many records shard `index` (from 0) of `count` takes: the first ones
// take one more when the records do not share out evenly.
std::size_t shardSize(std::size_t records, std::size_t index, std::size_t count);

// Cuts the list at `listPath` into `count` lists in `directory` (made if
// missing; an existing shard is never replaced), the records in list order:
// the first shard takes the first records. Each shard reads as its records'
// hosts; a list the tool would refuse is refused with the tool's error.
// Gives the paths of the shards.
Result<std::vector<std::string>> splitList(const std::string& listPath, std::size_t count,
                                           const std::string& directory);

}  // namespace ovelund
