// Character data checked in pieces: whatever the cuts, the verdict of
// character_data on the whole text, and a boolean's value as the whole text
// read trimmed and decoded gives it.
#include "workbook/text_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "workbook/parts.h"
#include "workbook/xml.h"

namespace gridspill {
namespace {

// What character_data says of the whole text: its defect, or null.
const char* whole_defect(std::string_view raw) {
  std::string scratch;
  const char* defect = nullptr;
  return character_data(raw, false, scratch, defect) ? nullptr : defect;
}

// What a boolean cell makes of the whole text (false for one that fails).
bool whole_is_one(std::string_view raw) {
  std::string scratch;
  const char* defect = nullptr;
  std::optional<std::string_view> value = character_data(trim_xml_space(raw), false, scratch, defect);
  return value && *value == "1";
}

struct Verdict {
  const char* defect;
  bool one;
};

// The text fed in the pieces that `cuts` (ascending offsets) make of it.
Verdict in_pieces(std::string_view raw, const std::vector<size_t>& cuts) {
  TextCheck check;
  BooleanText boolean;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : raw.size();
    check.feed(raw.substr(from, to - from));
    boolean.feed(raw.substr(from, to - from));
    from = to;
  }
  return {check.finish(), boolean.is_one()};
}

// Every cut into two pieces and into three, empty pieces included.
void expect_whole_verdict(std::string_view raw) {
  const char* defect = whole_defect(raw);
  const bool one = defect == nullptr && whole_is_one(raw);
  const auto expect = [&](const std::vector<size_t>& cuts) {
    Verdict verdict = in_pieces(raw, cuts);
    EXPECT_STREQ(verdict.defect, defect) << "cut at " << ::testing::PrintToString(cuts);
    EXPECT_EQ(verdict.one, one) << "cut at " << ::testing::PrintToString(cuts);
  };
  for (size_t a = 0; a <= raw.size(); ++a) {
    expect({a});
    for (size_t b = a; b <= raw.size(); ++b) expect({a, b});
  }
}

TEST(TextCheck, CutsAnywhereGiveTheWholeTextsVerdict) {
  const std::string cases[] = {
      "",
      "plain text",
      // UTF-8: well-formed sequences of each length, and each kind of fault.
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\xC3",
      "a\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3(",
      "\x80",
      "\xBF\xBF\xBF\xBF",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xFF",
      "ok \xE2\x82\xAC then \xE2\x28\xA1",
      // References: the five names, characters by number, and what is undefined.
      "&lt;&gt;&amp;&quot;&apos;",
      "&#49;&#x31;&#X31;",
      "&#0000000000049;&#x00000000031;",
      "&#1114111;&#x10FFFF;&#1114112;",
      "&#x110000;",
      "&#xD800;",
      "&#xDFFF;&#xE000;",
      "&#0;",
      "&#;",
      "&#x;",
      "&;",
      "&amp",
      "&",
      "a & b",
      "&nbsp;",
      "&ampx;",
      "&quott;",
      "&a&b;",
      "&#12a;",
      "&#xG;",
      "&#x1f600;",
      // Both faults: the UTF-8 is named first, wherever it stands.
      "&bogus; \xFF",
      "\xC3",
      // Booleans: "1" alone, however written, around white space only.
      "1",
      " \t\r\n1\n ",
      "&#49;",
      " &#x31; ",
      "&#x0031;",
      "01",
      "11",
      "1 1",
      "&#32;1",
      "1&#32;",
      "&#49;&#49;",
      "&#50;",
      "&#x131;",
      "+1",
      "1.",
      "\xC2\xA0"
      "1",
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(::testing::PrintToString(raw));
    expect_whole_verdict(raw);
  }
}

TEST(TextCheck, RandomTextsInRandomPieces) {
  // Texts made of fragments that a cut may split, fed in pieces of random
  // sizes: 20,000 of them against the whole text's verdict.
  const char* fragments[] = {"a",        " ",    "\n",       "1",        "&amp;", "&lt",  "&#49;", "&#x31;",
                             "&#x",      "&#",   "&",        ";",        "#",     "x",    "\xC3",  "\xA9",
                             "\xE2\x82", "\xAC", "\xF0\x9F", "\x98\x80", "\xED",  "\xA0", "\xFF",  "&#0;"};
  std::mt19937 random(24);
  for (int round = 0; round < 20000; ++round) {
    std::string raw;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) raw += fragments[random() % std::size(fragments)];
    std::vector<size_t> cuts;
    for (size_t at = 0; at < raw.size(); at += 1 + random() % 3) cuts.push_back(at);
    const char* defect = whole_defect(raw);
    Verdict verdict = in_pieces(raw, cuts);
    ASSERT_STREQ(verdict.defect, defect) << ::testing::PrintToString(raw);
    ASSERT_EQ(verdict.one, defect == nullptr && whole_is_one(raw)) << ::testing::PrintToString(raw);
  }
}

TEST(TextCheck, ResetForgetsTheTextBefore) {
  TextCheck check;
  BooleanText boolean;
  check.feed("\xC3");
  check.feed("&amp");
  boolean.feed("x");
  check.reset();
  boolean.reset();
  check.feed("1");
  boolean.feed("1");
  EXPECT_EQ(check.finish(), nullptr);
  EXPECT_TRUE(boolean.is_one());
}

}  // namespace
}  // namespace gridspill
