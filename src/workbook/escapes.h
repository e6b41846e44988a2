// The _xHHHH_ escapes of spreadsheet texts: an underscore, x, four hexadecimal
// digits and an underscore stand for one UTF-16 code unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridspill {

// True when `text` might hold an escape; texts without "_x" skip the decoding.
inline bool may_hold_escape(std::string_view text) { return text.find("_x") != std::string_view::npos; }

// Decodes the escapes in text[from, end) in place (the result is never
// longer). Two escapes in a row that form a surrogate pair give one code
// point; an invalid sequence or an unpaired surrogate stays as written.
void decode_escapes(std::string& text, size_t from);

}  // namespace gridspill
