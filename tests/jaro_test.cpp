// Jaro similarity scores and the choice of the closest name, which decide the
// "similar argument" and "similar value" tips of command-line reports.
#include "arguments/jaro.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "arguments/option_table.h"

namespace gridspill {
namespace {

TEST(Jaro, Similarity) {
  struct Case {
    std::string_view a, b;
    double score;
  };
  const Case cases[] = {
      {"sep", "separator", 7.0 / 9.0},
      {"sep", "help", 13.0 / 18.0},
      {"nne", "none", 11.0 / 12.0},
      {"MARTHA", "MARHTA", 17.0 / 18.0},  // one transposition
      {"DWAYNE", "DUANE", 37.0 / 45.0},
      {"DIXON", "DICKSONX", 23.0 / 30.0},
      {"abc", "abc", 1.0},
      {"", "", 1.0},
      {"", "x", 0.0},
      {"abc", "xyz", 0.0},
      {"a", "b", 0.0},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 1.0},  // scalar values, not bytes
  };
  for (const Case& c : cases) EXPECT_NEAR(jaro_similarity(c.a, c.b), c.score, 1e-12) << c.a << " " << c.b;
}

TEST(Jaro, ClosestName) {
  const std::string_view names[] = {"separator", "help"};
  EXPECT_EQ(closest_name("sep", names), std::optional<size_t>(0));  // help scores above 0.7 too
  const std::string_view tied[] = {"ab", "ab"};
  EXPECT_EQ(closest_name("ab", tied), std::optional<size_t>(1));  // the later one wins a tie
  const std::string_view trims[] = {"end", "start", "both", "none"};
  EXPECT_EQ(closest_name("all", trims), std::nullopt);
  // No long option is close enough to "version" for a tip.
  for (const OptionEntry& entry : option_table()) {
    if (!entry.long_name.empty()) {
      EXPECT_LE(jaro_similarity("version", entry.long_name), 0.7) << entry.long_name;
    }
  }
}

}  // namespace
}  // namespace gridspill
