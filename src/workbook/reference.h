// Cell references: the coordinate rule, the range rule, and A1 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// What the coordinate rule finds at the start of a text.
struct Coordinate {
  std::optional<uint32_t> column;
  std::optional<uint32_t> row;
  bool column_absolute = false;
  bool row_absolute = false;
};

Coordinate parse_coordinate(std::string_view text);

// The usual reference, one to three capitals then one to nine digits and
// nothing more, read without the general rule (the sheet reader meets one per
// cell). False for any other text, which parse_coordinate then reads. Nine
// digits stay below 2^32, so the digit loop needs no limit test (with one,
// via read_decimal, a sheet's read took 1% more instructions).
inline bool parse_plain_reference(std::string_view text, uint32_t& column, uint32_t& row) {
  const char* p = text.data();
  const char* end = p + text.size();
  uint32_t c = 0, r = 0;
  const char* letters_end = end - p > 3 ? p + 3 : end;
  for (; p < letters_end && static_cast<unsigned char>(*p - 'A') < 26; ++p)
    c = c * 26 + static_cast<uint32_t>(*p - 'A' + 1);
  if (c == 0 || p == end || end - p > 9) return false;
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) return false;
    r = r * 10 + digit;
  }
  column = c;
  row = r;
  return true;
}

// The range rule; nullopt when the text holds two or more ":" (the caller
// stops with "Non-standard coordinate").
std::optional<MergedArea> parse_range(std::string_view text);

// Letters of a column number (1 gives A). Column 0 has none: the caller
// decides what that means (the conversion stops, though a stored cell's
// column is never 0).
std::optional<std::string> column_letters(uint32_t column);

// "$" marks where absolute, the letters, then the row in decimal; none for
// column 0, as it has no letters.
std::optional<std::string> a1_reference(uint32_t column, uint32_t row, bool column_absolute,
                                        bool row_absolute);

}  // namespace gridspill
