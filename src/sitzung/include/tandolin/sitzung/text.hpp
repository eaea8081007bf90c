#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandolin {

inline constexpr std::size_t max_helfername = 40;  // Unicode scalar values kept by the guest

// The guest's cleaning of a helper's name: control characters (Cc) removed, then the first 40
// characters kept. Nothing else changes. Bytes that are not UTF-8 are dropped.
std::string name_saeubern(std::string_view name);

// The helper's own name as sent: Unicode white space removed at both ends; "Helfer" if nothing
// is left.
std::string name_fuer_hallo(std::string_view name);

}  // namespace tandolin
