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
  for (int k = 40; k <= 53; ++k) {
    double edge = std::ldexp(1.0, k);
    for (int step = -16; step <= 16; ++step) values.push_back(edge + step * 0.25);  // rounds near 2^53
  }
  for (double value : values) {
    ASSERT_EQ(text_of(value), positional_reference(value)) << std::hexfloat << value;
    ASSERT_EQ(text_of(-value), positional_reference(-value)) << std::hexfloat << -value;
  }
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
  workbook.shared_strings.entries = {SharedString{0, 0, 0, 0, true}, SharedString{0, 6, 0, 0, true},
                                     SharedString{0, 6, 0, 2, false}, SharedString{6, 0, 2, 0, false}};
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
