// The memory a conversion may give the selected sheet's cells: the
// GRIDSPILL_MEMORY setting, in MiB, past which the sheet is streamed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gridspill {

// Without a setting: 10 million cells of the usual sheets stay in memory.
inline constexpr uint64_t kDefaultMemoryMib = 256;

// A GRIDSPILL_MEMORY value as MiB: decimal digits (0 included, the largest
// numbers read as the largest count). nullopt, meaning the default, for the
// empty text and anything that is not such a number.
std::optional<uint64_t> parse_memory_mib(std::string_view text);

// GRIDSPILL_MEMORY when it names a count, else kDefaultMemoryMib.
uint64_t memory_budget_mib();

}  // namespace gridspill
