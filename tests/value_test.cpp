// get_value and the number text: every kind of content, positional number
// texts at all magnitudes, and round trips of random doubles.
#include "gridspill/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "workbook/workbook.h"

namespace gridspill {
namespace {

std::string text_of(double value) {
  char out[kNumberTextCapacity];
  return std::string(out, number_text(value, out));
}

struct NumberCase {
  double value;
  std::string expected;
};

TEST(NumberText, WorkedExamples) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {1, "1"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.1 + 0.2, "0.30000000000000004"},
      {45123.5, "45123.5"},
      {.5, "0.5"},
      {+7, "7"},
      {12, "12"},
      {1.5E+3, "1500"},
      {1e21, "1" + std::string(21, '0')},
      {1e-7, "0.0000001"},
      {3.14159265358979323846, "3.141592653589793"},
      {-0.0, "-0"},
      {0.0, "0"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {1e300, "1" + std::string(300, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      // 2^53 + 1 is no double: it reads as 2^53, whose shortest digits are all 16.
      {9007199254740993.0, "9007199254740992"},
      // 18 digits whose shortest form has fewer digits: padded with zeros.
      {123456789012345678.0, "123456789012345680"},
      {123456789012345680000.0, "123456789012345680000"},
      {100, "100"},
      {-0.001, "-0.001"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << "value " << c.value;
}

TEST(NumberText, FromValueTexts) {
  // Value texts as a number cell stores them, read with a correctly rounded parse.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1"},
      {"00012", "12"},
      {"1.5E+3", "1500"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"3.14159265358979323846", "3.141592653589793"},
      {"1e-7", "0.0000001"},
      {"-0", "-0"},
  };
  for (const auto& [value_text, expected] : cases) {
    double value = 0;
    std::string_view t(value_text);
    ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), value).ec, std::errc()) << value_text;
    EXPECT_EQ(text_of(value), expected) << value_text;
  }
}

TEST(NumberText, RandomDoublesRoundTripWithoutExponent) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = text_of(value);
    ASSERT_EQ(text.find_first_of("eE+"), std::string::npos) << text;
    double back = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;  // sign of zero included
  }
}

// Written into a buffer of kNumberTextCapacity bytes followed by guard
// bytes: no text passes kLongestNumberText, none writes beyond the room.
TEST(NumberText, NeverLongerThanItsBound) {
  std::vector<double> values = {std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::nextafter(std::numeric_limits<double>::min(), 0.0),  // largest subnormal
                                2.2250738585072009e-308,
                                1e-5,
                                std::nextafter(1e-5, 0.0),
                                9007199254740991.0,
                                9007199254740993.0};
  for (double v = std::numeric_limits<double>::denorm_min(); std::isfinite(v); v *= 2) {
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));  // all ones in the mantissa: long digits
  }
  for (double v = 1e-323; std::isfinite(v); v *= 10) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, HUGE_VAL));
  }
  std::mt19937_64 random(343);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random() >> (random() % 2 == 0 ? 0 : 12);  // many subnormals too
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  size_t longest = 0;
  char out[kNumberTextCapacity + 64];
  for (double value : values) {
    for (double signed_value : {value, -value}) {
      std::memset(out, '#', sizeof out);
      const size_t length = number_text(signed_value, out);
      ASSERT_LE(length, kLongestNumberText) << std::string(out, length);
      ASSERT_EQ(std::count(out + kNumberTextCapacity, out + sizeof out, '#'), 64) << std::string(out, length);
      longest = std::max(longest, length);
    }
  }
  EXPECT_EQ(longest, 327u);  // -5e-324 and its near neighbours: the bound is close
}

TEST(NumberText, ShortestDigitsMatchTheLibrary) {
  // The positional text holds exactly the digits of the shortest scientific form.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double value = std::pow(10.0, exponent(random));
    char scientific[64];
    char* end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    std::string digits;
    for (char* p = scientific; p < end && *p != 'e'; ++p)
      if (*p != '.') digits += *p;
    std::string text = text_of(value);
    std::string significant;
    for (char c : text)
      if (c != '.') significant += c;
    significant.erase(0, significant.find_first_not_of('0'));
    significant.erase(significant.find_last_not_of('0') + 1);
    ASSERT_EQ(significant, digits) << text;
  }
}

// The positional form built the long way: the shortest scientific digits from
// the library, the point moved by string edits.
std::string positional_reference(double value) {
  std::string sign = std::signbit(value) ? "-" : "";
  char scientific[64];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                            std::chars_format::scientific)
                  .ptr;
  std::string text(scientific, end);
  size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  long point = std::stol(text.substr(e + 1)) + 1;  // digits before the point
  long count = static_cast<long>(digits.size());
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= count) return sign + digits + std::string(static_cast<size_t>(point - count), '0');
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

TEST(NumberText, ShortcutsAgreeWithTheLongWayAtTheirEdges) {
  // Whole numbers below 2^53 are written by their digits, short decimals by
  // one division: around each limit and across the places, texts must agree.
  std::vector<double> values = {0.1,
                                0.5,
                                1.05,
                                12345.678,
                                99999.999,
                                1e-9,
                                1.5e-9,
                                1e-10,
                                0.000123456789,
                                123456.123456789,
                                1125899.90684262,
                                1125899906842623.5,
                                562949953421311.75,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740994.0,
                                4503599627370495.5};
  std::mt19937_64 random(99);
  for (int places = 1; places <= 12; ++places) {
    for (int i = 0; i < 2000; ++i) {
      double n = static_cast<double>(random() >> (11 + random() % 40));
      values.push_back(n / std::pow(10.0, places));
      values.push_back(std::nextafter(n / std::pow(10.0, places), 0.0));
    }
  }
  // Decimals of 0 to 17 places just either side of each power of two, where
  // the gap between neighbouring doubles doubles.
  for (int e = -60; e <= 53; ++e) {
    for (int places = 0; places <= 17; ++places) {
      const double power = std::pow(10.0, places);
      const double at = std::round(std::ldexp(1.0, e) * power);
      for (double step : {-1.0, 0.0, 1.0}) {
        const double decimal = (at + step) / power;
        values.push_back(decimal);
        values.push_back(std::nextafter(decimal, 0.0));
        values.push_back(std::nextafter(decimal, 1e300));
      }
    }
  }
  for (int k = 40; k <= 53; ++k) {
    double edge = std::ldexp(1.0, k);
    for (int step = -16; step <= 16; ++step) values.push_back(edge + step * 0.25);  // rounds near 2^53
  }
  for (double value : values) {
    ASSERT_EQ(text_of(value), positional_reference(value)) << std::hexfloat << value;
    ASSERT_EQ(text_of(-value), positional_reference(-value)) << std::hexfloat << -value;
  }
}

// The double with these bits.
double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Every text must equal the long way's, for each value and its negation.
void expect_library_texts(const std::vector<double>& values) {
  for (double value : values) {
    ASSERT_EQ(text_of(value), positional_reference(value)) << std::hexfloat << value;
    ASSERT_EQ(text_of(-value), positional_reference(-value)) << std::hexfloat << -value;
  }
}

TEST(NumberText, MatchesTheLibraryOnMillionsOfRandomDoubles) {
  // Four draws a round: any bit pattern (every exponent, subnormals, the
  // values past 2^53); a normal double between 2^-46 and 2^53, where the
  // digits are decided without the library; a mantissa of few bits at a
  // random scale, the values that lie exactly halfway between two shortest
  // candidates (1 + 2^-17 is one); and a decimal of 1 to 17 places.
  std::mt19937_64 random(0x5EEDu);
  std::vector<double> values;
  for (int round = 0; round < 500000; ++round) {
    const double any = from_bits(random());
    if (std::isfinite(any)) values.push_back(any);
    const int exponent = static_cast<int>(random() % 100) - 46;
    values.push_back(std::ldexp(static_cast<double>((random() >> 11) | (uint64_t{1} << 52)), exponent - 52));
    const int bits = 1 + static_cast<int>(random() % 53);
    values.push_back(
        std::ldexp(static_cast<double>((random() >> (64 - bits)) | 1), -static_cast<int>(random() % 80)));
    const int places = 1 + static_cast<int>(random() % 17);
    values.push_back(static_cast<double>(random() >> (11 + random() % 50)) / std::pow(10.0, places));
  }
  expect_library_texts(values);
}

TEST(NumberText, MatchesTheLibraryOnEdgeClasses) {
  std::vector<double> values = {std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                std::nextafter(std::numeric_limits<double>::max(), 0.0),
                                -0.0,
                                0.0};
  // Powers of two, where the gap below is half the gap above, and their
  // neighbours: every exponent, subnormal to the largest.
  for (int e = -1074; e <= 1023; ++e) {
    double power = std::ldexp(1.0, e);
    values.push_back(power);
    double below = power, above = power;
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, HUGE_VAL);
      values.push_back(below);
      values.push_back(above);
    }
  }
  // Powers of ten, correctly rounded from their texts, and their neighbours:
  // the boundaries between digit counts, before and after the point.
  for (int k = -324; k <= 308; ++k) {
    const std::string text = "1e" + std::to_string(k);
    double power = 0;
    std::from_chars(text.data(), text.data() + text.size(), power);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, HUGE_VAL));
  }
  // Whole numbers up to 2^53 and beyond it, where a double holds every
  // second, fourth, ... whole number and the digits are padded with zeros.
  for (int k = 50; k <= 70; ++k) {
    const double edge = std::ldexp(1.0, k);
    for (int step = -8; step <= 8; ++step)
      values.push_back(edge + step * std::ldexp(1.0, std::max(0, k - 53)));
  }
  for (double whole = 1; whole < 1e23; whole = whole * 10 + 7) {
    values.push_back(whole);
    values.push_back(std::nextafter(whole, 0.0));
  }
  // Halfway between two shortest candidates: the even one is written.
  for (int scale = 1; scale <= 60; ++scale)
    for (uint64_t odd : {uint64_t{1}, uint64_t{3}, uint64_t{5}, uint64_t{12345}, uint64_t{999999}})
      for (int whole : {0, 1, 2, 7, 45123})
        values.push_back(whole + std::ldexp(static_cast<double>(odd), -scale));
  expect_library_texts(values);
  EXPECT_EQ(text_of(1 + std::ldexp(1.0, -17)), "1.0000076293945312");      // exactly ...3125: down to even
  EXPECT_EQ(text_of(1 + 3 * std::ldexp(1.0, -17)), "1.0000228881835938");  // exactly ...9375: up to even
}

CellContent content(CellKind kind, std::string_view text = {}) {
  CellContent c;
  c.kind = kind;
  c.text = text;
  return c;
}

CellContent number(double value) {
  CellContent c = content(CellKind::Number);
  c.number = value;
  return c;
}

CellContent boolean(bool value) {
  CellContent c = content(CellKind::Boolean);
  c.boolean = value;
  return c;
}

// A number read as a decimal's digits (CellEntry::set_decimal) is written
// as those digits, which must be the shortest text of its double: checked
// at the edges of what is kept so (2^46, 15 places) and on random digits of
// every length and place, with the double it gives bit for bit the reading's
// division.
TEST(NumberText, DecimalsAreTheTextsOfTheirDoubles) {
  struct DecimalCase {
    uint64_t digits;
    uint32_t places;
    bool negative;
    std::string expected;
  };
  const DecimalCase cases[] = {
      {0, 0, false, "0"},
      {0, 0, true, "-0"},
      {7, 0, false, "7"},
      {5, 2, false, "0.05"},
      {105, 1, true, "-10.5"},
      {12345678, 3, false, "12345.678"},
      {1, 15, false, "0.000000000000001"},
      {(uint64_t{1} << 46) - 1, 0, false, "70368744177663"},
      {(uint64_t{1} << 46) - 1, 15, true, "-0.070368744177663"},
      {(uint64_t{1} << 46) - 1, 1, false, "7036874417766.3"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.expected);
    CellEntry cell{};
    cell.set_decimal(c.digits, c.places, c.negative);
    ASSERT_EQ(cell.stored(), StoredKind::Number);
    ASSERT_TRUE(cell.is_decimal());
    char out[kNumberTextCapacity];
    EXPECT_EQ(std::string(out, number_text(cell, out)), c.expected);
    EXPECT_EQ(text_of(cell.number()), c.expected);
  }
  const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::mt19937_64 random(0xDEC1u);
  for (int round = 0; round < 1000000; ++round) {
    uint64_t digits = (random() >> 18) >> (random() % 46);
    uint32_t places = static_cast<uint32_t>(random() % 16);
    while (places > 0 && digits % 10 == 0) digits /= 10, --places;  // as the reader keeps them
    const bool negative = (random() & 1) != 0;
    CellEntry cell{};
    cell.set_decimal(digits, places, negative);
    const double magnitude = static_cast<double>(digits) / powers[places];
    const double expected = negative ? -magnitude : magnitude;
    const double number = cell.number();
    ASSERT_EQ(std::memcmp(&number, &expected, sizeof number), 0) << digits << " " << places;
    char out[kNumberTextCapacity];
    ASSERT_EQ(std::string(out, number_text(cell, out)), text_of(expected)) << digits << " " << places;
  }
}

// No stored number looks like a decimal: a NaN is kept as the one quiet NaN.
TEST(NumberText, NoNumberIsTakenForADecimal) {
  const double values[] = {std::nan(""),
                           -std::nan(""),
                           from_bits(0x7FFC000000000001u),
                           from_bits(0xFFFFFFFFFFFFFFFFu),
                           std::numeric_limits<double>::infinity(),
                           -0.0,
                           1.5};
  for (double value : values) {
    CellEntry cell{};
    cell.set_number(value);
    EXPECT_FALSE(cell.is_decimal()) << value;
    char out[kNumberTextCapacity];
    EXPECT_EQ(std::string(out, number_text(cell, out)), text_of(value));
  }
}

TEST(GetValue, EveryKind) {
  ValueBuffer buffer;
  EXPECT_EQ(get_value(content(CellKind::Plain, " x\n"), buffer), " x\n");
  TextRun runs[] = {{0, 6}, {6, 5}};
  CellContent joined = content(CellKind::Runs, "hello world");
  joined.runs = runs;
  EXPECT_EQ(get_value(joined, buffer), "hello world");
  EXPECT_EQ(get_value(number(45123.5), buffer), "45123.5");
  EXPECT_EQ(get_value(boolean(true), buffer), "true");
  EXPECT_EQ(get_value(boolean(false), buffer), "false");
  CellContent error = content(CellKind::ErrorValue);
  error.error = ErrorLiteral::NA;
  EXPECT_EQ(get_value(error, buffer), "");
  EXPECT_EQ(get_value(CellContent{}, buffer), "");
}

// Every stored kind, texts empty and not, in the sheet and shared: the
// stored text and the emptiness decided without formatting agree with
// get_value of the resolved content.
TEST(GetValue, StoredTextAndEmptinessWithoutFormatting) {
  Workbook workbook;
  workbook.shared_strings.text = "shared";
  workbook.shared_strings.runs = {TextRun{0, 3}, TextRun{3, 3}};
  workbook.shared_strings.entries = {SharedString{0, true, 0, 0}, SharedString{0, true, 6, 0},
                                     SharedString{0, false, 6, 0}, SharedString{6, false, 0, 2}};
  SheetData sheet;
  sheet.text = "a   b";
  std::vector<CellEntry> cells;
  auto add = [&](auto set) {
    CellEntry& cell = cells.emplace_back();
    cell.row = 1;
    cell.column = static_cast<uint32_t>(cells.size());
    set(cell);
  };
  add([](CellEntry& c) { c.set_blank(); });
  add([](CellEntry& c) { c.set_text(TextRef{0, 0}); });
  add([](CellEntry& c) { c.set_text(TextRef{1, 3}); });
  add([](CellEntry& c) { c.set_text(TextRef{0, 5}); });
  add([](CellEntry& c) { c.set_shared(StoredKind::SharedPlain, 0); });
  add([](CellEntry& c) { c.set_shared(StoredKind::SharedPlain, 1); });
  add([](CellEntry& c) { c.set_shared(StoredKind::SharedRuns, 2); });
  add([](CellEntry& c) { c.set_shared(StoredKind::SharedPlain, 3); });
  add([](CellEntry& c) { c.set_number(0); });
  add([](CellEntry& c) { c.set_number(-2.5); });
  add([](CellEntry& c) { c.set_boolean(false); });
  add([](CellEntry& c) { c.set_boolean(true); });
  add([](CellEntry& c) { c.set_error(ErrorLiteral::NA); });
  const std::string expected[] = {"", "",  "   ",  "a   b", "",     "shared", "shared",
                                  "", "0", "-2.5", "false", "true", ""};
  ASSERT_EQ(cells.size(), std::size(expected));
  ValueBuffer buffer;
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    const CellEntry& cell = cells[i];
    const std::string_view value = get_value(content_of(workbook, sheet, cell), buffer);
    EXPECT_EQ(value, expected[i]);
    EXPECT_EQ(has_empty_value(workbook.shared_strings, cell), value.empty());
    if (cell.stored() != StoredKind::Number) {
      EXPECT_EQ(stored_text(workbook.shared_strings, sheet.text.data(), cell), value);
    }
  }
}

}  // namespace
}  // namespace gridspill
