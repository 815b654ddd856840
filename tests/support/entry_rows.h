#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/entry_list.h"

namespace ovelund::testing {

// Entries of (outcome, host) pairs, in this order.
EntryList entriesOf(std::initializer_list<std::pair<std::string_view, std::string_view>> rows);

// Each entry as "<outcome>;<host>", in list order or in report order.
std::vector<std::string> rowsInListOrder(const EntryList& entries);
std::vector<std::string> rowsInReportOrder(const EntryList& entries);

}  // namespace ovelund::testing
