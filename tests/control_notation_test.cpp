// The notation of control characters: the whole C0 and C1 table, TAB kept or
// shown, bytes that are not valid UTF-8, and its use in Error and fatal stops.
#include "text/control_notation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error/error.h"

namespace gridspill {
namespace {

// Compares the result of control_notation with literal expectations, byte by byte for the C0 and
// C1 ranges and by a table for mixed text. The same rules are then checked one level down, through
// the pieces for_each_notated_piece hands to its callback, and one level up, in what display and
// fatal_stop produce. Each test builds its own input, so they can run in any order.
TEST(ControlNotation, EveryC0ByteInCaretNotationAndDel) {
  const std::string letters = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  for (int c = 0; c < 0x20; ++c) {
    // Built from a count and a character, so that c = 0 gives a string of one NUL byte and not an
    // empty one.
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(control_notation(text, TabNotation::shown), std::string("^") + letters[c]) << c;
  }
  EXPECT_EQ(control_notation("\x7F", TabNotation::shown), "^?");
  EXPECT_EQ(control_notation("\x1B", TabNotation::kept), "^[");
  EXPECT_EQ(control_notation("\x07", TabNotation::kept), "^G");
  EXPECT_EQ(control_notation("\n", TabNotation::kept), "^J");
}

TEST(ControlNotation, EveryC1CharacterAsItsCodePoint) {
  for (int c = 0x80; c < 0xA0; ++c) {
    // In UTF-8 the second byte after C2 equals the code point here: C2 85 is U+0085, expected as
    // <U+0085>.
    const std::string text = {'\xC2', static_cast<char>(c)};
    char expected[16];
    std::snprintf(expected, sizeof expected, "<U+%04X>", c);
    EXPECT_EQ(control_notation(text, TabNotation::shown), expected) << c;
    EXPECT_EQ(control_notation(text, TabNotation::kept), expected) << c;
  }
}

TEST(ControlNotation, OtherTextAndInvalidBytesStayAsTheyAre) {
  struct Case {
    std::string text, shown, kept;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain ~ text", "plain ~ text", "plain ~ text"},
      {"a\tb", "a^Ib", "a\tb"},
      {"\x1B]0;title\x07rest", "^[]0;title^Grest", "^[]0;title^Grest"},
      {"\x1B\x1B\x7F", "^[^[^?", "^[^[^?"},
      {"\xC2\xA0\xC2\xBF\xC3\x9B", "\xC2\xA0\xC2\xBF\xC3\x9B",
       "\xC2\xA0\xC2\xBF\xC3\x9B"},                      // U+00A0, U+00BF, Û
      {"\xE2\x80\x9B", "\xE2\x80\x9B", "\xE2\x80\x9B"},  // U+201B: 80 and 9B as continuation bytes
      {"\x9B"
       "2J",
       "\x9B"
       "2J",
       "\x9B"
       "2J"},                                            // a lone byte, not UTF-8
      {"end\xC2", "end\xC2", "end\xC2"},                 // a lead byte at the end
      {"\xC2\xC2\x9B", "\xC2<U+009B>", "\xC2<U+009B>"},  // the second lead byte starts it
      {"\xF0\x9F\x98\x80\x1B", "\xF0\x9F\x98\x80^[", "\xF0\x9F\x98\x80^["},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_notation(c.text, TabNotation::shown), c.shown);
    EXPECT_EQ(control_notation(c.text, TabNotation::kept), c.kept);
  }
}

TEST(ControlNotation, PiecesViewTheTextBetweenNotations) {
  std::vector<std::string> pieces;
  // The literal is split after \x1B because a hex escape takes in every hex digit that follows,
  // and c and d are such digits.
  const std::string text =
      "ab\x1B"
      "cd\xC2\x85\x07";
  for_each_notated_piece(text, TabNotation::kept,
                         [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "^[", "cd", "<U+0085>", "^G"}));
  pieces.clear();
  for_each_notated_piece("no controls", TabNotation::shown,
                         [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, std::vector<std::string>{"no controls"});
}

TEST(ErrorDisplay, MessageControlsInNotationOnOneLine) {
  EXPECT_EQ(display(Error::make("cannot open sheet")), "Error: cannot open sheet");
  // Both TAB and line feed must be replaced here. C2 9B is one character and becomes <U+009B>,
  // while the 9B after it stands alone and stays a raw byte.
  EXPECT_EQ(display(Error::make("a\x1B[2Jb\nc\td\x7F\xC2\x9B\x9B")), "Error: a^[[2Jb^Jc^Id^?<U+009B>\x9B");
}

TEST(ErrorDisplayDeathTest, FatalStopMessageInNotationOnOneLine) {
  // The expected text is a regular expression, so carets and brackets are escaped: ESC followed by
  // [31m is matched as \^\[\[31m.
  EXPECT_EXIT(fatal_stop("part \"x\x1B[31m\nnext\""), ::testing::ExitedWithCode(101),
              "gridspill: fatal: part \"x\\^\\[\\[31m\\^Jnext\"\n$");
}

}  // namespace
}  // namespace gridspill
