// The steps that turn a cell's text into the field written: trimming, line
// breaks, and the separator and end-of-line checks or replacements. A text
// is rewritten only when a step changes it; otherwise its view goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arguments/arguments.h"

namespace gridspill {

// The UTF-8 bytes of a Unicode scalar value.
std::string encode_utf8(char32_t code_point);

// `text` less the Unicode White_Space characters `trim` cuts from its ends.
std::string_view trim_text(std::string_view text, TrimSpaces trim);

enum class FieldProblem : uint8_t { None, Separator, EndOfLine };

class FieldCleaner {
 public:
  // Keeps views of the texts of `arguments`, which must outlive it.
  FieldCleaner(const Arguments& arguments, std::string_view separator);

  // Sets `field` to the text to write for `text`, or returns the check that
  // failed. `field` may view this object's scratch, valid until the next call.
  FieldProblem clean(std::string_view text, std::string_view& field);

 private:
  TrimSpaces trim_;
  std::string_view separator_;
  const std::optional<std::string>& replace_separator_by_;
  std::string_view end_of_line_;
  const std::optional<std::string>& replace_end_of_line_by_;
  // One per rewriting step, so a step never writes into the text it reads.
  std::string line_breaks_, separators_, end_of_lines_;
};

}  // namespace gridspill
