// get_value and the number text: every kind of content, positional number
// texts at all magnitudes, and round trips of random doubles.
#include "gridspill/value.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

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
      {"1.0", "1"}, {"00012", "12"}, {"1.5E+3", "1500"}, {"0.30000000000000004", "0.30000000000000004"},
      {"3.14159265358979323846", "3.141592653589793"}, {"1e-7", "0.0000001"}, {"-0", "-0"},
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

TEST(NumberText, ShortestDigitsMatchTheLibrary) {
  // The positional text holds exactly the digits of the shortest scientific form.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double value = std::pow(10.0, exponent(random));
    char scientific[64];
    char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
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
  TextRun runs[] = {{"hello "}, {"world"}};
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

TEST(GetValue, EmptinessWithoutFormatting) {
  ValueBuffer buffer;
  const CellContent contents[] = {
      content(CellKind::Plain, ""), content(CellKind::Plain, "   "), content(CellKind::Runs, ""),
      number(0),                    boolean(false),                  content(CellKind::ErrorValue),
      content(CellKind::Blank),
  };
  for (const CellContent& c : contents)
    EXPECT_EQ(has_empty_value(c), get_value(c, buffer).empty()) << static_cast<int>(c.kind);
}

}  // namespace
}  // namespace gridspill
