// The sheet reader's fast pieces on their own: the value digits read eight
// bytes at a time and the expected cell reference, each against the plain
// reading it stands in for.
#include "workbook/common_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "workbook/reference.h"

namespace gridspill {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The digit loop scan_common_digits stands in for.
bool digits_one_by_one(std::string_view value, bool point_allowed, uint64_t& number, size_t& point) {
  if (value.empty() || value.size() > 16) return false;
  number = 0;
  point = kNone;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned digit = static_cast<unsigned char>(value[i]) - unsigned{'0'};
    if (digit <= 9)
      number = number * 10 + digit;
    else if (value[i] == '.' && point_allowed && i != 0 && point == kNone)
      point = i;
    else
      return false;
  }
  return true;
}

// `value` in a buffer, followed by `after` and padding, as a cell's end tags follow its value.
bool scan_in_buffer(std::string_view value, std::string_view after, bool point_allowed, uint64_t& number,
                    size_t& point) {
  std::string buffer = std::string(value) + std::string(after) + std::string(16, '7');
  return scan_common_digits(std::string_view(buffer.data(), value.size()), point_allowed, number, point);
}

struct DigitsCase {
  std::string_view value;
  bool point_allowed;
  bool taken;
  uint64_t number;  // when taken
  size_t point;     // when taken
};

// What may follow a value in the buffer: end tags, more digits, a point, high bytes, a zero byte.
const std::string_view kAfter[] = {"</v></c>", "12345678", ".", "\xff\xff\xff\xff",
                                   std::string_view("\0", 1)};

TEST(CommonDigits, DigitsAndOnePointInEveryPlace) {
  const DigitsCase cases[] = {
      {"0", false, true, 0, kNone},
      {"7", true, true, 7, kNone},
      {"00000000", false, true, 0, kNone},
      {"0000000000000001", false, true, 1, kNone},  // leading zeros over both words
      {"12345678", false, true, 12345678, kNone},
      {"123456789", false, true, 123456789, kNone},
      {"4294967295", false, true, 4294967295u, kNone},
      {"4294967296", false, true, 4294967296u, kNone},  // the caller decides what is too large
      {"9999999999999999", false, true, 9999999999999999u, kNone},
      {"9007199254740993", true, true, 9007199254740993u, kNone},
      {"1.5", true, true, 15, 1},
      {"5.", true, true, 5, 1},
      {"1234567.", true, true, 1234567, 7},
      {"12345678.", true, true, 12345678, 8},
      {"1234567.8", true, true, 12345678, 7},
      {"12345678.9", true, true, 123456789, 8},
      {"1.23456789012345", true, true, 123456789012345u, 1},
      {"1234567.12345678", true, true, 123456712345678u, 7},
      {"12345678.1234567", true, true, 123456781234567u, 8},
      {"123456789012345.6", true, false, 0, 0},  // seventeen bytes: the long path's
      {"0.05", true, true, 5, 1},
      {"1.5", false, false, 0, 0},
      {".5", true, false, 0, 0},
      {".", true, false, 0, 0},
      {"1..2", true, false, 0, 0},
      {"1.2.3", true, false, 0, 0},
      {"12345678.1.", true, false, 0, 0},
      {"", true, false, 0, 0},
      {"12345678901234567", false, false, 0, 0},
      {"-1", true, false, 0, 0},
      {"+1", true, false, 0, 0},
      {"1e5", true, false, 0, 0},
      {"1E5", true, false, 0, 0},
      {" 1", true, false, 0, 0},
      {"1 ", true, false, 0, 0},
      {"/", true, false, 0, 0},  // the bytes either side of the digits
      {":", true, false, 0, 0},
      {"12345678/", true, false, 0, 0},
      {"12345678:", true, false, 0, 0},
      {"\xff"
       "1",
       true, false, 0, 0},
      {"1\xfa"
       "2",
       true, false, 0, 0},  // a byte whose check carries into the next
      {"1.\xfa"
       "2",
       true, false, 0, 0},
      {"1234567\xff", true, false, 0, 0},
      {"123456789012345\xff", true, false, 0, 0},
      {std::string_view("1\0"
                        "2",
                        3),
       true, false, 0, 0},
  };
  for (const DigitsCase& c : cases) {
    std::string_view value = c.value;
    SCOPED_TRACE(std::string(value));
    for (std::string_view after : kAfter) {
      uint64_t number = 99;
      size_t point = 99;
      bool taken = scan_in_buffer(value, after, c.point_allowed, number, point);
      ASSERT_EQ(taken, c.taken);
      if (!taken) continue;
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(point, c.point);
    }
  }
}

// Random values of digits, points and other bytes, with random bytes after
// them: taken exactly when the loop takes them, with its number and point.
TEST(CommonDigits, ReadAsTheDigitLoopReadsThem) {
  std::mt19937 random(20261221);
  const std::string alphabet = "0123456789012345678901234567890123456789...eE+- \xff\xfa/:";
  for (int round = 0; round < 200000; ++round) {
    size_t size = random() % 19;
    std::string value, after;
    for (size_t i = 0; i < size; ++i) value += alphabet[random() % alphabet.size()];
    for (size_t i = 0; i < 8; ++i) after += alphabet[random() % alphabet.size()];
    bool point_allowed = random() % 4 != 0;
    SCOPED_TRACE(value + " then " + after);
    uint64_t expected_number = 0, number = 0;
    size_t expected_point = 0, point = 0;
    bool expected = digits_one_by_one(value, point_allowed, expected_number, expected_point);
    ASSERT_EQ(scan_in_buffer(value, after, point_allowed, number, point), expected);
    if (!expected) continue;
    ASSERT_EQ(number, expected_number);
    ASSERT_EQ(point, expected_point);
  }
}

std::string reference_text(uint32_t column, uint32_t row) {
  return *column_letters(column) + std::to_string(row);
}

// Every column a plain reference names, one after the other from A: each is
// taken at its position, and past ZZZ nothing is expected.
TEST(ExpectedReference, EveryColumnInTurnThenNothingPastZZZ) {
  for (uint32_t row : {0u, 1u, 9u, 10u, 1048576u, 999999999u}) {
    SCOPED_TRACE(row);
    ExpectedReference expected;
    expected.expect(1, row);
    for (uint32_t column = 1; column <= 18278; ++column) {
      uint32_t taken_column = 0, taken_row = 0;
      ASSERT_TRUE(expected.take(reference_text(column, row), taken_column, taken_row)) << column;
      ASSERT_EQ(taken_column, column);
      ASSERT_EQ(taken_row, row);
    }
    uint32_t taken_column = 0, taken_row = 0;
    EXPECT_FALSE(expected.take(reference_text(18279, row), taken_column, taken_row));
    EXPECT_FALSE(expected.take("", taken_column, taken_row));
  }
}

// A reference that is not the expected text is refused and changes nothing;
// whatever is taken is what the plain parse reads.
TEST(ExpectedReference, OnlyTheExactTextIsTaken) {
  ExpectedReference expected;
  expected.expect(26, 7);  // Z7, then AA7
  uint32_t column = 0, row = 0;
  const char* refused[] = {"z7",  "$Z7", "Z$7", "$Z$7", "Z07", "Z8",  "Y7",  "AA7",
                           "Z7 ", " Z7", "Z",   "7",    "",    "Z70", "ZZ7", "Z7:Z8"};
  for (const char* text : refused) EXPECT_FALSE(expected.take(text, column, row)) << text;
  ASSERT_TRUE(expected.take("Z7", column, row));
  EXPECT_EQ(column, 26u);
  EXPECT_EQ(row, 7u);
  EXPECT_FALSE(expected.take("Z7", column, row));  // now AA7
  ASSERT_TRUE(expected.take("AA7", column, row));
  EXPECT_EQ(column, 27u);
  ASSERT_TRUE(expected.take("AB7", column, row));
  EXPECT_EQ(column, 28u);

  // Positions without a plain reference are never expected.
  const std::pair<uint32_t, uint32_t> nothing[] = {{0, 1}, {18279, 1}, {1, 1000000000u}, {1, 4294967295u}};
  for (const auto& [c, r] : nothing) {
    ExpectedReference none;
    none.expect(c, r);
    for (const char* text : {"A1", "", "A1000000000", "A4294967295", "AAAA1", "A"})
      EXPECT_FALSE(none.take(text, column, row)) << c << "," << r << " " << text;
  }

  // Wherever it takes a text, the plain parse agrees.
  for (uint32_t c : {1u, 25u, 26u, 27u, 52u, 702u, 703u, 16384u, 18277u})
    for (uint32_t r : {0u, 1u, 99u, 100u, 123456789u}) {
      ExpectedReference one;
      one.expect(c, r);
      std::string text = reference_text(c, r);
      ASSERT_TRUE(one.take(text, column, row)) << text;
      uint32_t plain_column = 0, plain_row = 0;
      ASSERT_TRUE(parse_plain_reference(text, plain_column, plain_row)) << text;
      EXPECT_EQ(column, plain_column) << text;
      EXPECT_EQ(row, plain_row) << text;
    }
}

}  // namespace
}  // namespace gridspill
