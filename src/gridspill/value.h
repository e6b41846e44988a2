// get_value: the text of a cell's content, and the number text it uses.
#pragma once

#include <cstddef>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// Room for any number text: 5e-324 takes 326 bytes, the largest double 309.
constexpr size_t kNumberTextCapacity = 400;

struct ValueBuffer {
  char bytes[kNumberTextCapacity];
};

// The text of `content`. Texts are views into the workbook; a number is
// written into `buffer`, which the result then views.
std::string_view get_value(const CellContent& content, ValueBuffer& buffer);

// Whether get_value(content) is empty, decided without formatting.
inline bool has_empty_value(const CellContent& content) {
  switch (content.kind) {
    case CellKind::Plain:
    case CellKind::Runs:
      return content.text.empty();
    case CellKind::Number:
    case CellKind::Boolean:
      return false;
    case CellKind::ErrorValue:
    case CellKind::Blank:
      break;
  }
  return true;
}

// The shortest round-trip digits of `value` in positional form (never an
// exponent), "NaN", "inf", "-inf", "-0". Returns the length written; `out`
// holds at least kNumberTextCapacity bytes.
size_t number_text(double value, char* out);

}  // namespace gridspill
