// Value rules for the one-character, integer and option-type values.
#include "arguments/value_rules.h"

#include <limits>

#include "arguments/unicode.h"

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
  // Accumulate towards the sign so that the most negative number still reads.
  int64_t number = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    int digit = c - '0';
    if (negative) {
      if (number < (kMin + digit) / 10) return "number too small to fit in target type";
      number = number * 10 - digit;
    } else {
      if (number > (kMax - digit) / 10) return "number too large to fit in target type";
      number = number * 10 + digit;
    }
  }
  if (number < 0 || number > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return std::to_string(number) + " is not in 0..=4294967295";
  }
  *out = static_cast<uint32_t>(number);
  return std::nullopt;
}

std::optional<uint8_t> read_choice(std::span<const std::string_view> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace gridspill
