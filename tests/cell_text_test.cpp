// classify_text: words, error literals and numbers, with full upper-casing;
// the number grammar and its rounding at the ends of the doubles.
#include "workbook/cell_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace gridspill {
namespace {

// Fixed texts go through classify_text, parse_number and upper_case_ascii, and the results are
// compared exactly with written-down answers; one randomised test takes its answers from
// std::from_chars instead. Classification is split by outcome: words and error literals, rounded
// numbers, zeros, signed NaN, and texts that stay plain. Zeros and NaN have tests of their own
// because == cannot judge them: -0.0 equals 0.0, and NaN equals nothing. The kind is asserted
// before the matching payload is read, and no state passes from one test to another.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults let a row leave out fields its kind does not use. They are not expectations: error
// is compared for ErrorValue rows alone, so the Div0 default says nothing about a Blank or Plain
// row.
struct WordCase {
  const char* text;
  CellKind kind;
  bool boolean = false;
  ErrorLiteral error = ErrorLiteral::Div0;
};

TEST(ClassifyText, WordsAndErrorLiteralsByTheirUpperCase) {
  const WordCase cases[] = {
      {"", CellKind::Blank},
      {"TRUE", CellKind::Boolean, true},
      {"true", CellKind::Boolean, true},
      {"tRuE", CellKind::Boolean, true},
      {"FALSE", CellKind::Boolean, false},
      {"false", CellKind::Boolean, false},
      {"fal\u017Fe", CellKind::Boolean, false},  // long s upper-cases to S
      {"#DIV/0!", CellKind::ErrorValue, false, ErrorLiteral::Div0},
      {"#d\u0131v/0!", CellKind::ErrorValue, false, ErrorLiteral::Div0},  // dotless i upper-cases to I
      {"#name?", CellKind::ErrorValue, false, ErrorLiteral::Name},
      {"#n/a", CellKind::ErrorValue, false, ErrorLiteral::NA},
      {"#N/A", CellKind::ErrorValue, false, ErrorLiteral::NA},
      {"#Num!", CellKind::ErrorValue, false, ErrorLiteral::Num},
      {"#value!", CellKind::ErrorValue, false, ErrorLiteral::Value},
      {"#REF!", CellKind::ErrorValue, false, ErrorLiteral::Ref},
      {"#null!", CellKind::ErrorValue, false, ErrorLiteral::Null},
      {"#DATA!", CellKind::ErrorValue, false, ErrorLiteral::Data},
      // Texts, kept as written.
      {"nan", CellKind::Plain},
      {"NaN", CellKind::Plain},
      {"NAN", CellKind::Plain},
      {"TRUE ", CellKind::Plain},
      {" true", CellKind::Plain},
      {"yes", CellKind::Plain},
      {"#N/A!", CellKind::Plain},
      {"#GETTING_DATA", CellKind::Plain},
      {"#SPILL!", CellKind::Plain},
      {"\u0131", CellKind::Plain},      // I alone is no word
      {"\uFB01", CellKind::Plain},      // the fi ligature: FI
      {"\uFB00alse", CellKind::Plain},  // ff ligature: FFALSE
      {"\u00DF", CellKind::Plain},      // sharp s: SS
      {"\u0149", CellKind::Plain},      // upper case is not ASCII
      {"tru\u00C9", CellKind::Plain},   // E with an accent is not E
      {"TRUE\xff", CellKind::Plain},    // a stray byte is no letter
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    // This string owns the bytes that content.text may point into, so it has to outlive content.
    // It also gives the pointer check below a known address.
    std::string text = c.text;
    CellContent content = classify_text(text);
    // A wrong kind ends the whole test, since the payload checks would then mean nothing. The
    // EXPECT checks below let the remaining rows run.
    ASSERT_EQ(content.kind, c.kind);
    if (c.kind == CellKind::Boolean) {
      EXPECT_EQ(content.boolean, c.boolean);
    }
    if (c.kind == CellKind::ErrorValue) {
      EXPECT_EQ(content.error, c.error);
    }
    if (c.kind == CellKind::Plain) {
      // This compares length and characters, which an equal copy would also pass; the address
      // check after it is what rules a copy out.
      EXPECT_EQ(content.text, text);
      EXPECT_EQ(content.text.data(), text.data());  // the given view, not a copy
    }
  }
}

struct NumberCase {
  const char* text;
  double value;
};

// The boundary rows sit just beside a rounding limit. 9007199254740993 is 2^53 + 1, halfway
// between 2^53 and 2^53 + 2. 2.4703282292062328e-324 is slightly more than half the smallest
// denormal, so it rounds up to it, while the same text ending in 7 belongs to the zeros test.
// 1.7976931348623159e308 lies past the midpoint between the largest double and 2^1024, so it
// becomes infinity.
TEST(ClassifyText, NumbersCorrectlyRounded) {
  const NumberCase cases[] = {
      {"1", 1},
      {"1.0", 1},
      {"-1.5", -1.5},
      {"0.1", 0.1},
      {".5", 0.5},
      {"5.", 5},
      {"+7", 7},
      {"00012", 12},
      {"1.5E+3", 1500},
      {"1.5e-3", 0.0015},
      {"1e21", 1e21},
      {"45123.5", 45123.5},
      {"0.30000000000000004", 0.1 + 0.2},
      {"3.14159265358979323846", 3.141592653589793},
      {"9007199254740993", 9007199254740992.0},  // a tie goes to the even double
      {"9007199254740992", 9007199254740992.0},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"0.000000000000000000000000001", 1e-27},
      {"123456789012345678901234", 123456789012345678901234.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"1e400", kInf},
      {"1.7976931348623159e308", kInf},
      {"-1e400", -kInf},
      {"123456789e999999999999999999", kInf},
      {"0.000e999999999", 0},
      {"inf", kInf},
      {"INF", kInf},
      {"+Infinity", kInf},
      {"-Infinity", -kInf},
      {"-inF", -kInf},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    CellContent content = classify_text(c.text);
    ASSERT_EQ(content.kind, CellKind::Number);
    // There is no tolerance: a result one unit off in the last place fails. Infinities of the same
    // sign compare equal, so they need no separate check.
    EXPECT_EQ(content.number, c.value);
  }
}

// The bool is the expected sign bit. A value too small for a double still keeps its minus: -1e-400
// becomes -0.0.
TEST(ClassifyText, ZerosKeepTheirSign) {
  const std::pair<const char*, bool> cases[] = {
      {"0", false},
      {"-0", true},
      {"-0.0e5", true},
      {"1e-400", false},
      {"-1e-400", true},
      {"2.4703282292062327e-324", false},
      {"-.1e-999999999", true},
  };
  for (const auto& [text, negative] : cases) {
    SCOPED_TRACE(text);
    CellContent content = classify_text(text);
    ASSERT_EQ(content.kind, CellKind::Number);
    EXPECT_EQ(content.number, 0.0);
    EXPECT_EQ(std::signbit(content.number), negative);
  }
}

TEST(ClassifyText, SignedNanIsANumber) {
  for (const char* text : {"-nan", "+NaN", "-NAN"}) {
    CellContent content = classify_text(text);
    ASSERT_EQ(content.kind, CellKind::Number) << text;
    EXPECT_TRUE(std::isnan(content.number)) << text;
  }
}

TEST(ClassifyText, OtherTextsStayPlain) {
  for (const char* text :
       {"1,5",    ".",     "+",      "-",       "+-1",  "--1",   "1e",  "1e+",       "e5",      "E5",
        "1.2.3",  " 1",    "1 ",     "1_000",   "0x10", "12%",   "$1",  "1d",        "infinit", "infinityy",
        "nan(1)", "+nan1", "\u0661", "1\u00A0", "++1",  "1e5.5", ".e1", "Infinity!", "i"}) {
    CellContent content = classify_text(text);
    EXPECT_EQ(content.kind, CellKind::Plain) << text;
    EXPECT_EQ(content.text, text);
  }
}

// The exact fast path and the general conversion must agree on every text.
TEST(ParseNumber, AgreesWithTheCorrectlyRoundedConversion) {
  // The fixed seed and plain remainders, rather than a library distribution, give the same texts
  // on every run, so a failure can be reproduced.
  std::mt19937_64 random(20240131);
  const char* exponents[] = {"", "e0", "e5", "e-5", "e22", "e-22", "e23", "E+300", "e-320", "e-330"};
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    int digits = 1 + static_cast<int>(random() % 24);
    // The range is -1 to digits. With three digits, 0 gives .ddd and 2 gives dd.d, while 3 is
    // never reached by the loop and so also means no point. A trailing point is therefore not
    // generated here.
    int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    text += exponents[random() % std::size(exponents)];
    double expected = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    if (ec != std::errc()) continue;  // out of range: covered by the tables above
    std::optional<double> parsed = parse_number(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_EQ(*parsed, expected) << text;
    // Rounding to nearest is symmetric, so the minus must yield exactly the negated double. A zero
    // passes with either sign.
    ASSERT_EQ(*parse_number("-" + text), -expected) << text;
  }
}

// An exponent too long to read whole stands for itself however many zeros
// follow the point: it never cancels them out into a moderate value.
TEST(ParseNumber, ExponentsBeyondReadingAreNotTakenAtFace) {
  const std::string zeros(99999, '0');  // 0.<zeros>1 is 10^-100000
  // In the 15e100022 row the digits stand for 15 x 10^-100001, and adding the exponent leaves 15 x
  // 10^21. The last row's exponent is long only through leading zeros, so it must still read as
  // 22.
  const std::pair<std::string, double> cases[] = {
      {"0." + zeros + "1e1000000", kInf},  // 10^900000
      {"0." + zeros + "1e999999", kInf},
      {"0." + zeros + "1e100000000000000000000", kInf},
      {"-0." + zeros + "1e1000000", -kInf},
      {"0." + zeros + "1e100000", 1},  // read whole: the zeros and the exponent cancel
      {"0." + zeros + "15e100022", 15e21},
      {"0." + zeros + "1e-1000000", 0},
      {"1e-100000000000000000000", 0},
      {"1e00000000000000000000000000000022", 1e22},
  };
  for (const auto& [text, value] : cases) {
    // The tail alone tells the rows apart, as most texts run to some 100000 characters. Every row
    // needs at least 24 characters: a shorter one would wrap the unsigned position and make substr
    // throw.
    SCOPED_TRACE(text.substr(text.size() - 24));
    std::optional<double> parsed = parse_number(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
  }
}

TEST(ParseNumber, WholeTextOnly) {
  EXPECT_EQ(parse_number("12"), 12.0);
  // EXPECT_FALSE on an optional tests for absence, not for the value zero.
  EXPECT_FALSE(parse_number("12 "));
  EXPECT_FALSE(parse_number(""));
  EXPECT_FALSE(parse_number("nan "));
  // The bare word nan is a number to the grammar; classify_text keeps it text first.
  ASSERT_TRUE(parse_number("nan"));
  EXPECT_TRUE(std::isnan(*parse_number("nan")));
}

TEST(UpperCaseAscii, MapsOnlyToAsciiLetters) {
  const std::pair<const char*, const char*> mapped[] = {
      {"a", "A"},       {"z", "Z"},        {"Q", "Q"},        {"1", "1"},       {"$", "$"},
      {"\u0131", "I"},  {"\u017F", "S"},   {"\u00DF", "SS"},  {"\uFB00", "FF"}, {"\uFB01", "FI"},
      {"\uFB02", "FL"}, {"\uFB03", "FFI"}, {"\uFB04", "FFL"}, {"\uFB05", "ST"}, {"\uFB06", "ST"},
  };
  for (const auto& [text, upper] : mapped) {
    std::string_view view = text;
    size_t i = 0;
    char out[3];
    size_t n = upper_case_ascii(view, i, out);
    EXPECT_EQ(std::string(out, n), upper) << text;
    EXPECT_EQ(i, view.size()) << text;
  }
  for (const char* text : {"\u00E9", "\u0149", "\u1E9A", "\u212A", "\xC4", "\xEF\xAC", "\xF0\x9F\x98\x80"}) {
    std::string_view view = text;
    size_t i = 0;
    char out[3];
    EXPECT_EQ(upper_case_ascii(view, i, out), 0u) << text;
    EXPECT_EQ(i, 0u);
  }
}

}  // namespace
}  // namespace gridspill
