// UTF-8 decoding by the well-formedness table of the Unicode standard.
#include "arguments/unicode.h"

namespace gridspill {

namespace {

// Length of a well-formed sequence at the start of `bytes`, or, when there is
// none, minus the length of its maximal subpart (at least 1).
int sequence_length(std::string_view bytes, char32_t* scalar) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *scalar = lead;
    return 1;
  }
  int length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= bytes.size()) return -i;
    unsigned char next = byte(static_cast<size_t>(i));
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -i;
    value = (value << 6) | (next & 0x3F);
  }
  *scalar = value;
  return length;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view bytes) {
  size_t at = 0;
  char32_t scalar;
  while (at < bytes.size()) {
    int length = sequence_length(bytes.substr(at), &scalar);
    if (length < 0) break;
    at += static_cast<size_t>(length);
  }
  return at;
}

size_t decode_scalar(std::string_view bytes, char32_t* scalar) {
  if (bytes.empty()) return 0;
  int length = sequence_length(bytes, scalar);
  return length < 0 ? 0 : static_cast<size_t>(length);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  char32_t scalar;
  while (at < bytes.size()) {
    int length = sequence_length(bytes.substr(at), &scalar);
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<size_t>(length)));
      at += static_cast<size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      at += static_cast<size_t>(-length);
    }
  }
  return out;
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  size_t at = 0;
  char32_t scalar;
  while (at < text.size()) {
    size_t length = decode_scalar(text.substr(at), &scalar);
    if (length == 0) {  // not expected: callers pass well-formed text
      scalar = U'\uFFFD';
      length = 1;
    }
    out.push_back(scalar);
    at += length;
  }
  return out;
}

}  // namespace gridspill
