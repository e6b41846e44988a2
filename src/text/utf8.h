// UTF-8 for every module: the encoder of one scalar value, the one check of a
// text's well-formedness, the decoder, and the lossy form shown in reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridspill {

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

// Length of the longest prefix of `bytes` that is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence).
size_t valid_utf8_prefix(std::string_view bytes);

// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes the scalar value that starts `bytes`. Returns its length in bytes,
// or 0 when `bytes` is empty or does not start with a well-formed sequence.
size_t decode_scalar(std::string_view bytes, char32_t* scalar);

// `bytes` with each ill-formed sequence (its maximal subpart) shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The scalar values of well-formed `text`.
std::u32string to_scalars(std::string_view text);

}  // namespace gridspill
