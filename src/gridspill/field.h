// The steps that turn a cell's text into the field written: trimming, line
// breaks, and the separator and end-of-line checks or replacements. A text
// is rewritten only when a step changes it; otherwise its view goes through.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "arguments/arguments.h"

namespace gridspill {

// `text` less the Unicode White_Space characters `trim` cuts from its ends.
std::string_view trim_text(std::string_view text, TrimSpaces trim);

enum class FieldProblem : uint8_t { None, Separator, EndOfLine };

class FieldCleaner {
 public:
  // Keeps views of the texts of `arguments` and of `separator`, which must
  // outlive it. Views only, no references: a copy or a move views the same
  // texts and owns its own scratch, so each thread may clean with a copy.
  FieldCleaner(const Arguments& arguments, std::string_view separator);

  // Sets `field` to the text to write for `text`, or returns the check that
  // failed. `field` may view this object's scratch, valid until the next call.
  // Whether every number text goes through unchanged: none of the bytes a
  // number text is made of ("-.0123456789NaNinf", no white space) is special.
  bool numbers_pass() const { return numbers_pass_; }

  FieldProblem clean(std::string_view text, std::string_view& field) {
    if (trim_ != TrimSpaces::none) text = trim_text(text, trim_);
    if (!needs_rewrite(text)) {
      field = text;
      return FieldProblem::None;
    }
    return rewrite(text, field);
  }

 private:
  // One pass over the bytes instead of a search per step (four memchr calls
  // per short field cost more), eight bytes at a time: the scan of the texts
  // took most of the row loop when done byte by byte.
  bool needs_rewrite(std::string_view text) const {
    if (end_of_line_.empty()) return true;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // The four masks are or-ed without branches: any high bit set is a hit.
      if (matches(word, pattern_[0]) | matches(word, pattern_[1]) | matches(word, pattern_[2]) |
          matches(word, pattern_[3]))
        return true;
    }
    for (; n > 0; ++p, --n)
      if (special_[static_cast<unsigned char>(*p)]) return true;
    return false;
  }
  // Nonzero when a byte of `word` equals the byte repeated in `pattern`.
  static uint64_t matches(uint64_t word, uint64_t pattern) {
    uint64_t x = word ^ pattern;
    return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
  }
  FieldProblem rewrite(std::string_view text, std::string_view& field);

  bool special_[256] = {};  // CR, LF, and the first bytes of the separator and end of line
  uint64_t pattern_[4];     // the same four bytes, each repeated eight times
  bool numbers_pass_ = false;
  TrimSpaces trim_;
  std::string_view separator_;
  std::optional<std::string_view> replace_separator_by_;
  std::string_view end_of_line_;
  std::optional<std::string_view> replace_end_of_line_by_;
  // One per rewriting step, so a step never writes into the text it reads.
  std::string line_breaks_, separators_, end_of_lines_;
};

}  // namespace gridspill
