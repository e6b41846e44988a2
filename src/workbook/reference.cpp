// The coordinate rule, the range rule, and the A1 text of a cell position.
#include "workbook/reference.h"

#include "text/decimal.h"

namespace gridspill {

namespace {

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Both parts are optional and whatever follows them is ignored: "B7xyz" gives column 2 and row 7,
// while "ABCD1" gives column 731 and no row, since a fourth capital stands where the row should
// start.
Coordinate parse_coordinate(std::string_view text) {
  Coordinate result;
  const char* p = text.data();
  const char* end = p + text.size();

  // Column part: an optional "$", then one to three capitals, taken greedily.
  const char* q = p;
  bool dollar = q < end && *q == '$';
  if (dollar) ++q;
  if (q < end && is_capital(*q)) {
    uint32_t column = 0;
    int letters = 0;
    while (q < end && letters < 3 && is_capital(*q)) {
      // Letters are digits 1 to 26, with no zero: "AB" gives 1 * 26 + 2 = 28. Three letters reach
      // at most 18278, so the sum cannot overflow.
      column = column * 26 + static_cast<uint32_t>(*q - 'A' + 1);
      ++q;
      ++letters;
    }
    result.column = column;
    result.column_absolute = dollar;
    p = q;
  }

  // Row part: directly after the column part (or at the start).
  q = p;
  // A "$" that no capital followed was not consumed, so it is tested again here: "$5" is an
  // absolute row 5 without a column.
  dollar = q < end && *q == '$';
  if (dollar) ++q;
  if (q < end && is_digit(*q)) {
    uint64_t row = 0;
    const std::string_view digits(q, static_cast<size_t>(end - q));
    const size_t read = read_decimal(digits, UINT32_MAX, row);
    if (read < digits.size() && is_digit(digits[read])) return result;  // too large: no row part
    result.row = static_cast<uint32_t>(row);
    result.row_absolute = dollar;
  }
  return result;
}

// The corners are kept as written, neither ordered nor checked for missing parts. Without a ":"
// the end fields keep their defaults.
std::optional<MergedArea> parse_range(std::string_view text) {
  size_t colon = text.find(':');
  std::string_view first = text.substr(0, colon);
  std::string_view second;
  if (colon != std::string_view::npos) {
    second = text.substr(colon + 1);
    if (second.find(':') != std::string_view::npos) return std::nullopt;
  }
  MergedArea area;
  Coordinate start = parse_coordinate(first);
  area.start_column = start.column;
  area.start_row = start.row;
  if (colon != std::string_view::npos) {
    Coordinate stop = parse_coordinate(second);
    area.end_column = stop.column;
    area.end_row = stop.row;
  }
  return area;
}

std::optional<std::string> column_letters(uint32_t column) {
  if (column == 0) return std::nullopt;
  char letters[8];  // 4294967295 takes seven letters
  char* p = letters + sizeof letters;
  uint32_t v = column - 1;
  *--p = static_cast<char>('A' + v % 26);
  while (v >= 26) {
    // The 1 taken off makes up for the missing zero digit: column 28 starts with v = 27, writes B,
    // then v = 27 / 26 - 1 = 0 writes A, giving "AB".
    v = v / 26 - 1;
    *--p = static_cast<char>('A' + v % 26);
  }
  return std::string(p, letters + sizeof letters);
}

std::optional<std::string> a1_reference(uint32_t column, uint32_t row, bool column_absolute,
                                        bool row_absolute) {
  std::optional<std::string> letters = column_letters(column);
  if (!letters) return std::nullopt;
  std::string text;
  if (column_absolute) text += '$';
  text += *letters;
  if (row_absolute) text += '$';
  // The row is not checked, so row 0 is written as "0".
  text += std::to_string(row);
  return text;
}

}  // namespace gridspill
