// Unsigned decimal numbers read from text, for every module: the limit is
// checked before each digit is added, so no limit lets a value wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gridspill {

// Reads the ASCII decimal digits at the start of `text` into `value` while it
// stays at most `limit`. Returns how many characters were read: reading stops
// at the first character that is not a digit, or at the first digit that
// would take the value past `limit` (the caller tells the two apart by what
// stands there). `value` holds the digits before the stop.
constexpr size_t read_decimal(std::string_view text, uint64_t limit, uint64_t& value) {
  const uint64_t last_tens = limit / 10;
  const unsigned last_digit = static_cast<unsigned>(limit % 10);
  value = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) break;
    // value * 10 + digit <= limit, decided without computing it.
    if (value > last_tens || (value == last_tens && digit > last_digit)) break;
    value = value * 10 + digit;
  }
  return i;
}

// A whole text that is an unsigned decimal: ASCII digits after at most one
// leading "+", at most `limit`.
constexpr std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t limit) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  uint64_t value = 0;
  if (text.empty() || read_decimal(text, limit, value) != text.size()) return std::nullopt;
  return value;
}

constexpr std::optional<uint32_t> parse_u32(std::string_view text) {
  std::optional<uint64_t> value = parse_unsigned(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace gridspill
