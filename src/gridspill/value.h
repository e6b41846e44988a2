// get_value: the text of a cell's content, and the number text it uses.
#pragma once

#include <cstddef>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// The longest number text: a sign, "0.", the 323 zeros that precede the
// digits of the smallest doubles (5e-324 is 0.<323 zeros>5) and at most 17
// significant digits; the largest double takes a sign and 309 digits. The
// facts of the double format it rests on are checked in value.cpp.
constexpr size_t kLongestNumberText = 1 + 2 + 323 + 17;

// Room for any number text: in ValueBuffer and where a number is formatted
// straight into the output buffer.
constexpr size_t kNumberTextCapacity = 400;
static_assert(kLongestNumberText <= kNumberTextCapacity);

struct ValueBuffer {
  char bytes[kNumberTextCapacity];
};

// The text of `content`. Texts are views into the workbook; a number is
// written into `buffer`, which the result then views.
std::string_view get_value(const CellContent& content, ValueBuffer& buffer);

// The shortest round-trip digits of `value` in positional form (never an
// exponent), "NaN", "inf", "-inf", "-0". Returns the length written, at most
// kLongestNumberText; `out` holds at least kNumberTextCapacity bytes, and
// those after the text may be overwritten (digits go out eight at a time).
size_t number_text(double value, char* out);

// The same for a Number cell; a decimal (CellEntry::set_decimal) is its digits
// written as they are.
size_t decimal_text(uint64_t digits, uint32_t places, bool negative, char* out);
inline size_t number_text(const CellEntry& cell, char* out) {
  if (cell.is_decimal())
    return decimal_text(cell.decimal_digits(), cell.decimal_places(), cell.decimal_negative(), out);
  return number_text(cell.value.number, out);
}

}  // namespace gridspill
