// classify_text: the reader's classification of a value text, with the number
// grammar and the upper-casing it rests on.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// Blank, Boolean, Plain (text is the given view), ErrorValue or Number.
// Never fails.
CellContent classify_text(std::string_view text);

// The value of `text` when the whole of it is a number: an optional sign, then
// decimal digits with at most one point and an optional exponent, or one of
// inf, infinity, nan in any ASCII case. Correctly rounded; beyond the doubles
// gives an infinity, below them a zero, each of the text's sign.
std::optional<double> parse_number(std::string_view text);

// Full Unicode upper-casing of the code point starting at text[i], when that
// upper case is made of ASCII letters only (a-z, and the few others such as
// U+0131 dotless i or U+FB01 the fi ligature). Writes it to `out` (up to three
// letters), advances `i` past the code point and returns the count written;
// returns 0, leaving `i`, for any other code point. ASCII characters that are
// not letters are returned unchanged.
size_t upper_case_ascii(std::string_view text, size_t& i, char out[3]);

}  // namespace gridspill
