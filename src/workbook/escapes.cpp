// Decoding of the _xHHHH_ escapes, in place.
#include "workbook/escapes.h"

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
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
  long unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    int digit = hex_value(text[i + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

size_t put_utf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

void decode_escapes(std::string& text, size_t from) {
  size_t read = text.find("_x", from);
  if (read == std::string::npos) return;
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
      unsigned long cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                         (static_cast<unsigned long>(low) - 0xDC00);
      write += put_utf8(&text[write], cp);
      read += 14;
      continue;
    }
    write += put_utf8(&text[write], static_cast<unsigned long>(unit));
    read += 7;
  }
  text.resize(write);
}

}  // namespace gridspill
