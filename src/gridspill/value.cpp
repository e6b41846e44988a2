// get_value and the number text: whole numbers written digit by digit, the
// usual other numbers by an exact shortest-digits search in 128-bit integers,
// the rest from std::to_chars's shortest round-trip digits in positional form.
#include "gridspill/value.h"

#include <algorithm>
#include <array>
#include <bit>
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

// 10^0 to 10^19, every power of ten a uint64_t holds.
constexpr std::array<uint64_t, 20> kPowersOfTen64 = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;  // wraps after the last, unused
  }
  return powers;
}();

// The eight decimal digits of `n` (below 10^8, leading zeros included) as
// the bytes of a word in text order, all at once: the digits of each half,
// then of each quarter, then each digit split off by multiplies in lanes of
// the word (x < 10000 gives x / 100 == x * 5243 >> 19, and x < 100 gives
// x / 10 == x * 103 >> 10, with no carry into the next lane). A lane's
// quotient q and remainder r = x - q d go to q + (r << b), that is
// (x << b) - q ((d << b) - 1).
uint64_t eight_digits(uint32_t n) {
  uint64_t x = n / 10000 | uint64_t{n % 10000} << 32;
  const uint64_t hundreds = (x * 5243 >> 19) & 0x0000007F0000007Fu;
  x = (x << 16) - hundreds * ((100 << 16) - 1);
  const uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000Fu;
  x = (x << 8) - tens * ((10 << 8) - 1);
  x |= 0x3030303030303030u;
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i, x >>= 8) swapped = swapped << 8 | (x & 0xFF);
    x = swapped;
  }
  return x;
}

// The last `count` (1 to 8) of the eight digits of `n` at `to`; the word
// store writes 8 - count bytes beyond them, which the caller has room for.
void store_digits(uint32_t n, int count, char* to) {
  uint64_t word = eight_digits(n);
  if constexpr (std::endian::native == std::endian::little)
    word >>= 8 * (8 - count);
  else
    word <<= 8 * (8 - count);
  std::memcpy(to, &word, 8);
}

// Writes exactly `count` (1 to 20) decimal digits of `n` (below 10^count)
// at `to`, eight at a time, and up to 7 bytes of scratch after them.
[[gnu::always_inline]] inline void write_digits_exactly(uint64_t n, int count, char* to) {
  if (count <= 8) return store_digits(static_cast<uint32_t>(n), count, to);
  if (count <= 16) {
    store_digits(static_cast<uint32_t>(n / 100000000), count - 8, to);
    return store_digits(static_cast<uint32_t>(n % 100000000), 8, to + count - 8);
  }
  const uint64_t low = n % 10000000000000000u;
  store_digits(static_cast<uint32_t>(n / 10000000000000000u), count - 16, to);
  store_digits(static_cast<uint32_t>(low / 100000000), 8, to + count - 16);
  store_digits(static_cast<uint32_t>(low % 100000000), 8, to + count - 8);
}

// The decimal digits of `n`: its bit width gives the count or one less.
int digit_count(uint64_t n) {
  const int guess = (std::bit_width(n) * 1233) >> 12;  // floor(bits log10 2)
  return guess + (n >= kPowersOfTen64[guess] ? 1 : 0) + (n == 0 ? 1 : 0);
}

// The decimal digits of `n`, written in place: no copy from a scratch buffer.
char* write_digits(uint64_t n, char* out) {
  const int count = digit_count(n);
  write_digits_exactly(n, count, out);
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

#if defined(__SIZEOF_INT128__)

__extension__ typedef unsigned __int128 Wide;

// The shortest digits decided exactly, in 128-bit integers, for the doubles
// most sheets hold: normal ones of value m / 2^scale (m the 53-bit mantissa)
// with scale 1 to kMaxScale, that is non-whole values from about 5.7e-14 up
// to 2^53. Over 2^(scale + 2), the value is 4m, and the numbers that read
// back as it lie from 4m - 2 (4m - 1 at a power of two, where the gap below
// is half the gap above) to 4m + 2; times 10^level = 5^level 2^level, these
// say which numbers of `level` decimals read back, and which one is nearest.
constexpr int kMaxScale = 96;
constexpr int kMaxLevel = ((kMaxScale * 78913) >> 18) + 2;  // the start level plus the two above it

constexpr std::array<Wide, kMaxLevel + 1> kPowersOfFive = [] {
  std::array<Wide, kMaxLevel + 1> powers{};
  Wide power = 1;
  for (Wide& p : powers) {
    p = power;
    power *= 5;
  }
  return powers;
}();
// Bounds below 2^55 times 5^kMaxLevel stay below 2^128.
static_assert(std::bit_width(static_cast<uint64_t>(kPowersOfFive[kMaxLevel] >> 64)) + 64 + 55 <= 128);
// floor(scale log10 2) by a multiply, checked over the scales used.
static_assert([] {
  Wide power_of_two = 2, power_of_ten = 1;
  int level = 0;
  for (int scale = 1; scale <= kMaxScale; ++scale, power_of_two *= 2) {
    while (power_of_ten * 10 < power_of_two) power_of_ten *= 10, ++level;
    if (((scale * 78913) >> 18) != level) return false;
  }
  return true;
}());

// Scratch written past a text stays in the room number_text is given.
static_assert(1 + 2 + kMaxLevel + 8 <= kNumberTextCapacity);

// The shortest digits of a positive, non-whole `value` in positional form,
// or nullptr outside the range above. About half the time of to_chars on
// 17-digit values, and no rewrite of its scientific form.
// Out of line, so that whole numbers, the most common, pay for none of the
// registers it needs.
[[gnu::noinline]] char* write_exact_shortest(double value, char* p) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52);
  const int scale = 1075 - biased;
  if (biased == 0 || scale < 1 || scale > kMaxScale) return nullptr;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t mantissa = fraction | (uint64_t{1} << 52);
  // An even mantissa wins the tie of a text halfway to a neighbour, so its
  // bounds read back as the value too.
  const bool bounds_in = (mantissa & 1) == 0;
  const uint64_t center = mantissa << 2;
  const uint64_t lower = center - (fraction == 0 && biased > 1 ? 1 : 2);
  const uint64_t upper = center + 2;
  // The numbers of `level` decimals that read back: digits lo..hi over 10^level.
  uint64_t lo, hi;
  auto bounds = [&](int level) {
    const int shift = scale + 2 - level;
    const Wide five = kPowersOfFive[static_cast<size_t>(level)];
    lo = static_cast<uint64_t>((lower * five - (bounds_in ? 1 : 0)) >> shift) + 1;
    hi = static_cast<uint64_t>((upper * five - (bounds_in ? 0 : 1)) >> shift);
  };

  // At this level the interval is under one unit wide: one number at most,
  // and any shorter one is it with its trailing zeros.
  int level = (scale * 78913) >> 18;
  bounds(level);
  uint64_t digits;
  if (lo <= hi) {
    digits = hi;
    while (digits % 100000000 == 0) digits /= 100000000, level -= 8;
    if (digits % 10000 == 0) digits /= 10000, level -= 4;
    if (digits % 100 == 0) digits /= 100, level -= 2;
    if (digits % 10 == 0) digits /= 10, level -= 1;
  } else {
    // The first level that has numbers (one or two up): none of them ends in
    // a zero, so all are shortest; the one nearest the value wins, a tie
    // going to the even one, as in to_chars.
    do bounds(++level);
    while (lo > hi);
    const int shift = scale + 2 - level;
    const Wide scaled = center * kPowersOfFive[static_cast<size_t>(level)];
    digits = static_cast<uint64_t>(scaled >> shift);
    const Wide rest = scaled & ((Wide{1} << shift) - 1), half = Wide{1} << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    digits = std::clamp(digits, lo, hi);
  }

  // `digits` over 10^level, level at least 1: the value is not whole. No
  // number that reads back lies across a whole number from the value, so
  // the digits before the point are those of the value's whole part.
  const int count = digit_count(digits);
  if (level < count) {
    const auto whole = static_cast<uint64_t>(value);
    p = write_digits(whole, p);
    *p++ = '.';
    write_digits_exactly(digits - whole * kPowersOfTen64[static_cast<size_t>(level)], level, p);
    return p + level;
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', kMaxLevel);  // the digits then cover all but level - count of them
  write_digits_exactly(digits, count, p + level - count);
  return p + level;
}

#else

char* write_exact_shortest(double, char*) { return nullptr; }

#endif

}  // namespace

size_t decimal_text(uint64_t digits, uint32_t places, bool negative, char* out) {
  char* p = out;
  if (negative) *p++ = '-';
  if (places == 0) return static_cast<size_t>(write_digits(digits, p) - out);
  const uint64_t power = kPowersOfTen64[places];
  const uint64_t whole = digits / power;
  p = write_digits(whole, p);
  *p++ = '.';
  write_digits_exactly(digits - whole * power, static_cast<int>(places), p);
  return static_cast<size_t>(p + places - out);
}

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
    const auto whole = static_cast<uint64_t>(static_cast<int64_t>(value));  // no test for 2^63 and above
    if (static_cast<double>(whole) == value) return static_cast<size_t>(write_digits(whole, p) - out);
    if (char* end = write_exact_shortest(value, p)) return static_cast<size_t>(end - out);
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
