// The UTF-8 helpers of the command line: the valid prefix of raw argument bytes
// and the lossy form that reports show for ill-formed sequences.
#include "arguments/unicode.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace gridspill {
namespace {

TEST(Unicode, LossyFormReplacesMaximalSubparts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three pieces
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(lossy_utf8(bytes), shown);
  EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9\xFF"
                              "cd"),
            4u);
}

}  // namespace
}  // namespace gridspill
