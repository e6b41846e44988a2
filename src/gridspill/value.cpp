// get_value and the number text: the shortest round-trip digits from
// std::to_chars, rewritten in positional form.
#include "gridspill/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace gridspill {

std::string_view get_value(const CellContent& content, ValueBuffer& buffer) {
  switch (content.kind) {
    case CellKind::Plain:
    case CellKind::Runs:  // the view holds the run texts already joined
      return content.text;
    case CellKind::Number:
      return std::string_view(buffer.bytes, number_text(content.number, buffer.bytes));
    case CellKind::Boolean:
      return content.boolean ? "true" : "false";
    case CellKind::ErrorValue:
    case CellKind::Blank:
      break;
  }
  return {};
}

size_t number_text(double value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  char* p = out;
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(p, "inf", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  if (value == 0) {
    *p++ = '0';
    return static_cast<size_t>(p - out);
  }

  // Shortest scientific form: d[.ddd]e(+|-)XX. Its digits and exponent are all
  // the positional form needs.
  char scientific[40];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  char digits[20];
  size_t n = 0;
  const char* q = scientific;
  for (; *q != 'e'; ++q)
    if (*q != '.') digits[n++] = *q;
  ++q;
  bool negative_exponent = *q == '-';
  ++q;  // to_chars always writes the exponent's sign
  int exponent = 0;
  std::from_chars(q, end, exponent);
  if (negative_exponent) exponent = -exponent;

  // The value is 0.d1...dn times ten to the power k.
  long k = exponent + 1;
  long count = static_cast<long>(n);
  if (k <= 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<size_t>(-k));
    p += -k;
    std::memcpy(p, digits, n);
    p += n;
  } else if (k < count) {
    std::memcpy(p, digits, static_cast<size_t>(k));
    p += k;
    *p++ = '.';
    std::memcpy(p, digits + k, static_cast<size_t>(count - k));
    p += count - k;
  } else {
    std::memcpy(p, digits, n);
    p += n;
    std::memset(p, '0', static_cast<size_t>(k - count));
    p += k - count;
  }
  return static_cast<size_t>(p - out);
}

}  // namespace gridspill
