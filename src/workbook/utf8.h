// UTF-8 of the program's texts: the check of a text and the encoding of one
// scalar value, shared by the reader, the command line and the conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridspill {

// True when `text` is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view text);

// Writes the UTF-8 of `scalar` (at most U+10FFFF) to out[0..4) and returns its length.
inline size_t encode_utf8(char32_t scalar, char* out) {
  if (scalar < 0x80) {
    out[0] = static_cast<char>(scalar);
    return 1;
  }
  if (scalar < 0x800) {
    out[0] = static_cast<char>(0xC0 | (scalar >> 6));
    out[1] = static_cast<char>(0x80 | (scalar & 0x3F));
    return 2;
  }
  if (scalar < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (scalar >> 12));
    out[1] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (scalar & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (scalar >> 18));
  out[1] = static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (scalar & 0x3F));
  return 4;
}

inline void append_utf8(std::string& out, char32_t scalar) {
  char bytes[4];
  out.append(bytes, encode_utf8(scalar, bytes));
}

}  // namespace gridspill
