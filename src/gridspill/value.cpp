// get_value and the number text: whole numbers written digit by digit, other
// numbers from std::to_chars's shortest round-trip digits in positional form.
#include "gridspill/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace {

// What kLongestNumberText rests on: shortest round-trip digits never number
// more than 17; every finite double is below 10^309, so at most 309 digits
// precede the point; every nonzero double is at least 10^-324, so at most
// 323 zeros follow "0." before the digits.
static_assert(std::numeric_limits<double>::max_digits10 == 17);
static_assert(std::numeric_limits<double>::max_exponent10 == 308);
static_assert(std::numeric_limits<double>::denorm_min() * 1e300 > 1e-24);
static_assert(1 + 309 <= kLongestNumberText);

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes exactly `count` decimal digits of `n` (below 10^count) ending at
// `end`, two at a time from the right: half the divisions of a digit loop.
void write_digits_before(uint64_t n, int count, char* end) {
  for (; count >= 2; count -= 2, n /= 100) {
    const char* pair = kDigitPairs + 2 * (n % 100);
    *--end = pair[1];
    *--end = pair[0];
  }
  if (count == 1) *--end = static_cast<char>('0' + n);
}

int digit_count(uint64_t n) {
  int count = 1;
  for (uint64_t limit = 10; count < 20 && n >= limit; limit *= 10) ++count;
  return count;
}

// The decimal digits of `n`, written in place: no copy from a scratch buffer.
char* write_digits(uint64_t n, char* out) {
  const int count = digit_count(n);
  write_digits_before(n, count, out + count);
  return out + count;
}

// The positional form of a positive finite `value` from its shortest
// scientific digits; any magnitude.
char* write_positional(double value, char* p) {
  // Shortest scientific form: d[.ddd]e(+|-)XX. Its digits and exponent are all
  // the positional form needs.
  char scientific[40];
  char* end =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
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
  return p;
}

// Powers of ten held exactly in a double.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// A positive non-whole `value` with at most nine decimals, written as its
// digits n over 10^d for the fewest decimals d that read back as `value`;
// nullptr when there is none. Below 2^50 for value * 10^d, the rounding
// interval of `value` is under a quarter wide there, so the one candidate is
// the whole number nearest to it; with its trailing zeros dropped it gives
// the fewest decimals, hence the shortest digits. One division decides,
// against a dozen times the work in to_chars.
char* write_short_decimal(double value, char* p) {
  int d = 9;
  double scaled = value * kPowersOfTen[d];
  while (!(scaled < 1125899906842624.0)) {  // 2^50
    if (--d == 0) return nullptr;
    scaled = value * kPowersOfTen[d];
  }
  // The nearest whole number: the candidate lies within 3/16 of `scaled`.
  const double n = static_cast<double>(static_cast<uint64_t>(scaled + 0.5));
  if (n / kPowersOfTen[d] != value) return nullptr;  // correctly rounded: the read-back of "n e-d"
  auto whole = static_cast<uint64_t>(n);
  for (; whole % 10 == 0; whole /= 10) --d;  // stops at d >= 1: `value` is not whole
  const auto unit = static_cast<uint64_t>(kPowersOfTen[d]);
  p = write_digits(whole / unit, p);  // "0" when below 1
  *p++ = '.';
  write_digits_before(whole % unit, d, p + d);  // with its leading zeros
  return p + d;
}

}  // namespace

size_t number_text(double value, char* out) {
  char* p = out;
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  // 2^53: below it every whole double is written exactly by its integer
  // digits, which are then its shortest digits too. A third of the time of
  // to_chars on whole numbers.
  if (value < 9007199254740992.0) {
    const auto whole = static_cast<uint64_t>(value);
    if (static_cast<double>(whole) == value) return static_cast<size_t>(write_digits(whole, p) - out);
    // Not whole and at least 1e-5: fixed notation's shortest digits are the
    // positional form of the shortest scientific ones (a non-whole double has
    // no whole number within its rounding interval), written without a rewrite.
    if (char* end = write_short_decimal(value, p)) return static_cast<size_t>(end - out);
    if (value >= 1e-5)
      return static_cast<size_t>(
          std::to_chars(p, out + kNumberTextCapacity, value, std::chars_format::fixed).ptr - out);
    return static_cast<size_t>(write_positional(value, p) - out);
  }
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);  // without the sign: NaN has none to show
    return 3;
  }
  if (std::isinf(value)) {
    std::memcpy(p, "inf", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  return static_cast<size_t>(write_positional(value, p) - out);
}

}  // namespace gridspill
