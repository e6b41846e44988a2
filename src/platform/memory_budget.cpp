// The GRIDSPILL_MEMORY setting.
#include "platform/memory_budget.h"

#include <cstdlib>

namespace gridspill {

std::optional<uint64_t> parse_memory_mib(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t mib = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: at 1844674407370955161 a next digit 5 still
    // fits, 6 gives UINT64_MAX, which later digits keep.
    mib = mib > (UINT64_MAX - digit) / 10 ? UINT64_MAX : mib * 10 + digit;
  }
  return mib;
}

uint64_t memory_budget_mib() {
  const char* setting = std::getenv("GRIDSPILL_MEMORY");
  std::optional<uint64_t> asked = setting ? parse_memory_mib(setting) : std::nullopt;
  // Tests presence, not value, so a setting of "0" yields 0, not the default.
  return asked ? *asked : kDefaultMemoryMib;
}

}  // namespace gridspill
