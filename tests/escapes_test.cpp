// The _xHHHH_ escapes: code units, surrogate pairs, and what stays as written.
#include "workbook/escapes.h"

#include <gtest/gtest.h>

namespace gridspill {
namespace {

TEST(Escapes, DecodeCodeUnitsAndPairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"_x0041_", "A"},
      {"a_x000D__x000A_b", "a\r\nb"},
      {"_x005F_", "_"},
      {"_x005F_x0041_", "_x0041_"},  // an escaped underscore starts no escape
      {"_x00e9_", "\u00E9"},
      {"_x20AC_", "\u20AC"},
      {"_xD83D__xDE00_", "\U0001F600"},
      {"_x0000_", std::string_view("\0", 1).data()},
      {"x_x0031_y_x0032_", "x1y2"},
      // Left as written.
      {"_x004_", "_x004_"},
      {"_x00G1_", "_x00G1_"},
      {"_X0041_", "_X0041_"},
      {"_x0041", "_x0041"},
      {"__x0041_", "_A"},
      {"_xD83D_", "_xD83D_"},  // a high surrogate alone
      {"_xDE00_", "_xDE00_"},  // a low surrogate alone
      {"_xD83D_x", "_xD83D_x"},
      {"_xD83D__x0041_", "_xD83D_A"},        // high, then no low: kept, then the next escape
      {"_xDE00__xD83D_", "_xDE00__xD83D_"},  // the wrong order is no pair
      {"plain", "plain"},
  };
  for (const auto& [input, output] : cases) {
    std::string text = input;
    decode_escapes(text, 0);
    if (std::string_view(input) == "_x0000_")
      EXPECT_EQ(text, std::string(1, '\0'));
    else
      EXPECT_EQ(text, output) << input;
  }
}

TEST(Escapes, OnlyFromTheGivenOffset) {
  std::string text = "_x0041__x0042_";
  decode_escapes(text, 7);
  EXPECT_EQ(text, "_x0041_B");
}

TEST(Escapes, CheapTestForTextsWithoutThem) {
  EXPECT_FALSE(may_hold_escape("plain text_ x"));
  EXPECT_TRUE(may_hold_escape("a_xb"));
}

}  // namespace
}  // namespace gridspill
