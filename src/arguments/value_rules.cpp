// Value rules for the one-character, integer and option-type values.
#include "arguments/value_rules.h"

#include <limits>

#include "text/decimal.h"
#include "text/utf8.h"

namespace gridspill {

std::optional<std::string> read_character(std::string_view text, char32_t* out) {
  if (text.empty()) return "cannot parse char from empty string";
  size_t length = decode_scalar(text, out);
  if (length != text.size()) return "too many characters in string";
  return std::nullopt;
}

std::optional<std::string> read_count(std::string_view text, uint32_t* out) {
  if (text.empty()) return "cannot parse integer from empty string";
  bool negative = text[0] == '-';
  std::string_view digits = text;
  if (text[0] == '+' || text[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return "invalid digit found in string";
  // A signed 64-bit number: its magnitude reaches 2^63 below zero, 2^63 - 1 above.
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  uint64_t magnitude = 0;
  size_t read = read_decimal(digits, negative ? kLargest + 1 : kLargest, magnitude);
  // The first character that stops the reading decides, as it comes.
  if (read < digits.size()) {
    if (static_cast<unsigned char>(digits[read] - '0') > 9) return "invalid digit found in string";
    return negative ? "number too small to fit in target type" : "number too large to fit in target type";
  }
  if ((negative && magnitude != 0) || magnitude > std::numeric_limits<uint32_t>::max()) {
    // Below zero the magnitude's two's complement is the number, -2^63 included.
    const int64_t number = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return std::to_string(number) + " is not in 0..=4294967295";
  }
  *out = static_cast<uint32_t>(magnitude);
  return std::nullopt;
}

std::optional<uint8_t> read_choice(std::span<const std::string_view> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace gridspill
