// UTF-8 checked and decoded by the well-formedness table of the Unicode
// standard, written once below for the check and the decoder alike.
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace gridspill {

namespace {

// What a byte at or above 0x80 allows as the lead of a sequence: its length
// (0 when it cannot lead one) and the range of the byte after it; every later
// byte is any continuation byte.
struct Lead {
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

constexpr Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) return {3, 0xA0, 0xBF};  // overlong
    if (c == 0xED) return {3, 0x80, 0x9F};  // surrogates
    return {3, 0x80, 0xBF};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) return {4, 0x90, 0xBF};  // overlong
    if (c == 0xF4) return {4, 0x80, 0x8F};  // above U+10FFFF
    return {4, 0x80, 0xBF};
  }
  return {};  // a continuation byte, an overlong C0/C1 lead, or F5 and above
}

// Length of a well-formed sequence at the start of `bytes` (not empty), or,
// when there is none, minus the length of its maximal subpart (at least 1).
int sequence_length(std::string_view bytes, char32_t* scalar) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    *scalar = first;
    return 1;
  }
  const Lead lead = lead_of(first);
  if (lead.length == 0) return -1;
  char32_t value = first & (0x7F >> lead.length);
  for (size_t i = 1; i < lead.length; ++i) {
    if (i >= bytes.size()) return -static_cast<int>(i);
    const unsigned char next = byte(i);
    const unsigned char lo = i == 1 ? lead.low : 0x80, hi = i == 1 ? lead.high : 0xBF;
    if (next < lo || next > hi) return -static_cast<int>(i);
    value = (value << 6) | (next & 0x3F);
  }
  *scalar = value;
  return static_cast<int>(lead.length);
}

}  // namespace

size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    // ASCII eight bytes at a time: most cell text is ASCII.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Lead lead = lead_of(*p);
    if (lead.length == 0 || static_cast<size_t>(end - p) < lead.length) break;
    if (p[1] < lead.low || p[1] > lead.high) break;
    size_t k = 2;
    while (k < lead.length && (p[k] & 0xC0) == 0x80) ++k;
    if (k < lead.length) break;
    p += lead.length;
  }
  return static_cast<size_t>(p - begin);
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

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
