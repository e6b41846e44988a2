// Unsigned decimals: every limit holds, whatever the digits, and reading
// stops where the text stops being a number in range.
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace gridspill {
namespace {

// The value of a digit string, or nullopt past 2^64 - 1: the digits compared
// as text with those of 2^64 - 1 once leading zeros are gone.
std::optional<uint64_t> exact_value(std::string digits) {
  // Text of zeros only gives npos, which min cuts to the size, so "000" becomes empty and "0007"
  // becomes "7".
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  const std::string largest = std::to_string(UINT64_MAX);
  // Without leading zeros a longer text is a larger number, and texts of equal length sort as
  // their numbers do, so stoull below never sees a value past 64 bits.
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
    return std::nullopt;
  // Empty here means zero; stoull would throw on it.
  return digits.empty() ? 0 : std::stoull(digits);
}

TEST(Decimal, LimitsHoldAtTheirEdges) {
  const uint64_t limits[] = {
      0, 1, 9, 10, 11, 99, 100, UINT32_MAX, UINT64_MAX / 10, UINT64_MAX / 10 + 1, UINT64_MAX - 1, UINT64_MAX};
  for (uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(parse_unsigned(std::to_string(limit), limit), limit);
    EXPECT_EQ(parse_unsigned("+000" + std::to_string(limit), limit), limit);
    // One past UINT64_MAX would wrap to 0, which is within the limit.
    if (limit < UINT64_MAX) {
      EXPECT_EQ(parse_unsigned(std::to_string(limit + 1), limit), std::nullopt);
    }
    // One more digit makes at least ten times the limit: limit 1 gives "10" to "19", all past it.
    for (char digit = limit == 0 ? '1' : '0'; digit <= '9'; ++digit)  // "00" is 0
      EXPECT_EQ(parse_unsigned(std::to_string(limit) + digit, limit), std::nullopt);
  }
}

TEST(Decimal, ValuesPastTwoToTheSixtyFourDoNotWrap) {
  // Each of these, reduced modulo 2^64, is small.
  for (const char* text : {"18446744073709551616", "18446744073709551617", "18446744073709551625",
                           "36893488147419103232", "184467440737095516160", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_unsigned(text, UINT64_MAX), std::nullopt);
    EXPECT_EQ(parse_unsigned(text, UINT64_MAX / 10), std::nullopt);
    // Modulo 2^64 the first text is 0 and the second 1, so a wrapped sum would pass even this
    // small limit.
    EXPECT_EQ(parse_unsigned(text, 2), std::nullopt);
  }
  EXPECT_EQ(parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32("18446744073709551616"), std::nullopt);
}

TEST(Decimal, WholeTextsOnly) {
  for (const char* text : {"", "+", "++1", "-1", " 1", "1 ", "1x", "0x10", "1.0", "+-1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_unsigned(text, UINT64_MAX), std::nullopt);
  }
  EXPECT_EQ(parse_unsigned("+0", 0), 0u);
  // More digits than 2^64 - 1 has, yet in range: the count of digits alone must not decide.
  EXPECT_EQ(parse_unsigned("000000000000000000000000000007", 7), 7u);
}

TEST(Decimal, ReadingStopsBeforeWhatIsNoDigitOrPassesTheLimit) {
  struct Case {
    const char* text;
    uint64_t limit;
    size_t read;
    uint64_t value;
  };
  // With limit 4294967295, nine digits of "4294967296" make 429496729; the tenth would pass the
  // limit, so 9 characters count as read and the value stays at 429496729.
  const Case cases[] = {
      {"123abc", UINT64_MAX, 3, 123},
      {"abc", UINT64_MAX, 0, 0},
      {"", UINT64_MAX, 0, 0},
      {"4294967296", UINT32_MAX, 9, 429496729},
      {"4294967295:", UINT32_MAX, 10, 4294967295u},
      {"18446744073709551616", UINT64_MAX, 19, 1844674407370955161u},
      {"5", 4, 0, 0},
      {"0005", 4, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value no case expects, so the cases that read nothing prove that 0 is written.
    uint64_t value = 99;
    EXPECT_EQ(read_decimal(c.text, c.limit, value), c.read);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Decimal, AgreesWithExactArithmeticForAnyLimit) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(64);
  for (int i = 0; i < 200000; ++i) {
    std::string digits;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    // Limits of every size: random bits, or the value itself and its neighbours.
    std::optional<uint64_t> exact = exact_value(digits);
    uint64_t limit = random() >> (random() % 64);
    // Adds -1, 0 or 1 to the exact value; 0 - 1 wraps to UINT64_MAX, still a valid limit.
    if (exact && random() % 2) limit = *exact + static_cast<uint64_t>(random() % 3) - 1;
    std::optional<uint64_t> expected = exact && *exact <= limit ? exact : std::nullopt;
    ASSERT_EQ(parse_unsigned(digits, limit), expected) << digits << " limit " << limit;
  }
}

}  // namespace
}  // namespace gridspill
