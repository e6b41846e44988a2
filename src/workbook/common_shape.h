// The common shapes of a row start tag and of a cell, read straight from the
// tokenizer's buffer; anything else is left to the tokenizer, untouched.
// Inline, in the sheet reader's loop: out of line, the call and the returned
// record cost 4% more instructions on a sheet of 200k cells. Each scanner
// fills the caller's record, which stays in the caller's frame: returned in
// an optional, the record was copied once more per cell (1.5% more
// instructions reading 200k cells).
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gridspill {

// The attributes of a c element the sheet reader uses, the first of each name.
struct CellAttributes {
  std::string_view r, t, s;
  bool has_r = false, has_t = false, has_s = false;
};

// The attributes of a row element the sheet reader uses, the first of each name.
struct RowAttributes {
  std::string_view r, s, hidden;
  bool has_r = false, has_s = false, has_hidden = false;
};

// A row start tag of the common shape: attribute names of name characters
// not starting "xmlns", double-quoted ASCII values, single blanks.
struct CommonRow {
  RowAttributes attributes;
  bool empty;     // <row .../>
  size_t length;  // the bytes of the tag
};

enum class CommonBody : uint8_t {
  None,        // <c .../>
  Value,       // <c ...><v>raw</v></c>
  InlineText,  // <c ...><is><t>raw</t></is></c>
};

// A cell of the common shape: single blanks before attributes named by
// letters (none of five, which might be xmlns), double-quoted ASCII values,
// and one of the bodies above with no attribute on v or t (an xml:space mark
// is read by the tokenizer) and no markup in the raw text.
struct CommonCell {
  CellAttributes attributes;
  CommonBody body;
  std::string_view raw;  // the character data of v or t, undecoded
  size_t length;         // the bytes of the whole cell
};

namespace common_shape_detail {

inline bool is_ascii_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// Whether [p, end) starts with the literal; its size known here, the compare is inlined.
template <size_t N>
inline bool starts_with(const char* p, const char* end, const char (&literal)[N]) {
  return static_cast<size_t>(end - p) >= N - 1 && std::memcmp(p, literal, N - 1) == 0;
}

// The first '<' in [p, end), or nullptr. Values are short: sixteen bytes at a
// time inline before the library's search.
inline const char* find_markup(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<');
  for (; end - p >= 16; p += 16) {
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lt));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  return static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
}

// The closing quote of the attribute value starting at p, or nullptr when the
// buffer ends first or a '<' (refused in values) or a byte above 0x7F (which
// needs the UTF-8 check) comes before it: those values go the general way.
// Sixteen bytes at a time; measured on reading 10M cells: 10.5G to 9.7G instructions.
inline const char* ascii_value_end(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lt = _mm_set1_epi8('<');
  for (; end - p >= 16; p += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote)));
    unsigned bad =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lt)) | _mm_movemask_epi8(chunk));
    if (quotes != 0) {
      unsigned before = (quotes & (0u - quotes)) - 1;  // the bytes before the first quote
      return (bad & before) != 0 ? nullptr : p + __builtin_ctz(quotes);
    }
    if (bad != 0) return nullptr;
  }
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c == '<' || (c & 0x80)) return nullptr;
  }
  return nullptr;
}

}  // namespace common_shape_detail

// Whether a row start tag of the common shape is at the start of `buffered`
// (and in it whole); `row` then holds it, and is otherwise left undefined.
// Measured: listing 1M rows of 10 cells, 3% fewer instructions than the
// tokenizer's reading.
inline bool scan_common_row(std::string_view buffered, CommonRow& row) {
  using namespace common_shape_detail;
  const char* p = buffered.data();
  const char* end = p + buffered.size();
  if (!starts_with(p, end, "<row")) return false;
  p += 4;
  RowAttributes& found = row.attributes;
  found.has_r = found.has_s = found.has_hidden = false;  // the views count only when set
  while (p < end && *p == ' ') {
    const char* name = ++p;
    if (p == end || !is_ascii_letter(*p)) return false;
    while (p < end && (is_ascii_letter(*p) || static_cast<unsigned char>(*p - '0') < 10 || *p == ':')) ++p;
    size_t length = static_cast<size_t>(p - name);
    if (end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    const char* value = p += 2;
    p = ascii_value_end(value, end);
    if (p == nullptr) return false;
    std::string_view text(value, static_cast<size_t>(p - value));
    ++p;
    if (length >= 5 && std::memcmp(name, "xmlns", 5) == 0) return false;  // declarations go the general way
    if (length == 1 && *name == 'r') {
      if (!found.has_r) found.r = text, found.has_r = true;
    } else if (length == 1 && *name == 's') {
      if (!found.has_s) found.s = text, found.has_s = true;
    } else if (length == 6 && std::memcmp(name, "hidden", 6) == 0) {
      if (!found.has_hidden) found.hidden = text, found.has_hidden = true;
    }
  }
  if (end - p < 2) return false;
  row.empty = p[0] == '/';
  if (row.empty ? p[1] != '>' : p[0] != '>') return false;
  row.length = static_cast<size_t>(p + (row.empty ? 2 : 1) - buffered.data());
  return true;
}

// Whether a cell of the common shape is at the start of `buffered` (and in it
// whole); `cell` then holds it, and is otherwise left undefined.
// Measured on reading 10M cells against the tokenizer's reading: 9.7G cycles
// to 6.9G; 500k rows of inline texts: 3.4G to 2.0G.
inline bool scan_common_cell(std::string_view buffered, CommonCell& cell) {
  using namespace common_shape_detail;
  const char* p = buffered.data();
  const char* end = p + buffered.size();
  if (end - p < 4 || p[0] != '<' || p[1] != 'c') return false;
  p += 2;
  CellAttributes& found = cell.attributes;
  found.has_r = found.has_t = found.has_s = false;  // the views count only when set
  while (p < end && *p == ' ') {
    const char* name = ++p;
    while (p < end && is_ascii_letter(*p)) ++p;
    size_t length = static_cast<size_t>(p - name);
    if (length == 0 || end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    const char* value = p += 2;
    p = ascii_value_end(value, end);
    if (p == nullptr) return false;
    std::string_view text(value, static_cast<size_t>(p - value));
    ++p;
    if (length == 5) return false;  // perhaps xmlns, which the tokenizer path declares
    if (length != 1) continue;
    switch (*name) {
      case 'r':
        if (!found.has_r) found.r = text, found.has_r = true;
        break;
      case 't':
        if (!found.has_t) found.t = text, found.has_t = true;
        break;
      case 's':
        if (!found.has_s) found.s = text, found.has_s = true;
        break;
      default:
        break;
    }
  }
  if (end - p < 2) return false;
  if (p[0] == '/') {
    if (p[1] != '>') return false;
    cell.body = CommonBody::None;
    cell.length = static_cast<size_t>(p + 2 - buffered.data());
    return true;
  }
  if (p[0] != '>') return false;
  const char* body = p + 1;
  if (starts_with(body, end, "<v>")) {
    body += 3;
    cell.body = CommonBody::Value;
  } else if (starts_with(body, end, "<is><t>")) {
    body += 7;
    cell.body = CommonBody::InlineText;
  } else {
    return false;
  }
  const char* close = find_markup(body, end);
  if (close == nullptr) return false;
  const char* after;
  if (cell.body == CommonBody::Value && starts_with(close, end, "</v></c>"))
    after = close + 8;
  else if (cell.body == CommonBody::InlineText && starts_with(close, end, "</t></is></c>"))
    after = close + 13;
  else
    return false;
  cell.raw = std::string_view(body, static_cast<size_t>(close - body));
  cell.length = static_cast<size_t>(after - buffered.data());
  return true;
}

}  // namespace gridspill
