// Decoding of the _xHHHH_ escapes, in place.
#include "workbook/escapes.h"

#include "text/utf8.h"

namespace gridspill {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of an escape at text[i], or -1 when there is none there.
long escape_at(const std::string& text, size_t i) {
  // The length test comes first because an escape is exactly seven bytes. It also makes a position
  // at or past the end, as when looking for the second half of a pair, answer -1.
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
  long unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    int digit = hex_value(text[i + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

void decode_escapes(std::string& text, size_t from) {
  size_t read = text.find("_x", from);
  if (read == std::string::npos) return;
  // write never passes read, since seven bytes shrink to at most three and a pair's fourteen to
  // four, so unread text is never overwritten.
  size_t write = read;
  while (read < text.size()) {
    long unit = text[read] == '_' ? escape_at(text, read) : -1;
    if (unit < 0) {
      text[write++] = text[read++];
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    long low = high ? escape_at(text, read + 7) : -1;
    if ((unit >= 0xDC00 && unit <= 0xDFFF) || (high && (low < 0xDC00 || low > 0xDFFF))) {
      for (size_t k = 0; k < 7; ++k) text[write++] = text[read++];  // unpaired: kept as written
      continue;
    }
    if (high) {
      // _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unsigned long cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                         (static_cast<unsigned long>(low) - 0xDC00);
      write += encode_utf8(static_cast<char32_t>(cp), &text[write]);
      read += 14;
      continue;
    }
    // Decoded output is not scanned again: _x005F_x0041_ becomes _x0041_, because its first escape
    // has used up the underscore the second would need.
    write += encode_utf8(static_cast<char32_t>(unit), &text[write]);
    read += 7;
  }
  text.resize(write);
}

}  // namespace gridspill
