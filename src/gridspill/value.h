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
// kLongestNumberText; `out` holds at least kNumberTextCapacity bytes.
size_t number_text(double value, char* out);

}  // namespace gridspill
