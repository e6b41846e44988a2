// The UTF-8 helpers: the valid prefix of raw bytes, the lossy form that reports
// show for ill-formed sequences, and the check and the decoder agreeing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "text/utf8.h"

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

// The check and the decoder read one table: over every lead byte and every
// second byte, with later bytes from each interesting range, a text is valid
// exactly when it decodes scalar by scalar to its end, and each scalar encodes
// back to its own bytes.
TEST(Unicode, CheckAndDecoderAgree) {
  const unsigned char later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::string text;
  size_t valid = 0;
  auto check = [&] {
    size_t at = 0;
    for (char32_t scalar = 0; at < text.size();) {
      const std::string_view rest = std::string_view(text).substr(at);
      const size_t length = decode_scalar(rest, &scalar);
      if (length == 0) break;
      char back[4];
      ASSERT_EQ(std::string_view(back, encode_utf8(scalar, back)), rest.substr(0, length))
          << testing::PrintToString(text);
      at += length;
    }
    ASSERT_EQ(is_valid_utf8(text), at == text.size()) << testing::PrintToString(text);
    ASSERT_EQ(valid_utf8_prefix(text), at) << testing::PrintToString(text);
    valid += at == text.size();
  };
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned second = 0; second < 256; ++second) {
      text.assign({static_cast<char>(lead), static_cast<char>(second)});
      check();
      for (unsigned char third : later) {
        text.assign({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
        check();
        if (lead < 0xF0) continue;
        for (unsigned char fourth : later) {
          text.push_back(static_cast<char>(fourth));
          check();
          text.pop_back();
        }
      }
    }
  }
  EXPECT_GT(valid, 0u);
}

}  // namespace
}  // namespace gridspill
