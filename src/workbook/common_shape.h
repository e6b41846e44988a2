// The common shapes of a row start tag, of a cell and of a shared string,
// read straight from the tokenizer's buffer; anything else is left to the
// tokenizer, untouched.
// Inline, in the sheet reader's loop: out of line, the call and the returned
// record cost 4% more instructions on a sheet of 200k cells. Each scanner
// fills the caller's record, which stays in the caller's frame: returned in
// an optional, the record was copied once more per cell (1.5% more
// instructions reading 200k cells).
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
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
[[gnu::always_inline]] inline bool scan_common_row(std::string_view buffered, CommonRow& row) {
  using namespace common_shape_detail;
  const char* p = buffered.data();
  const char* end = p + buffered.size();
  if (!starts_with(p, end, "<row")) return false;
  p += 4;
  RowAttributes& found = row.attributes;
  found.has_r = found.has_s = found.has_hidden = false;  // the views count only when set
  while (p < end && *p == ' ') {
    const char* name = ++p;
    if (starts_with(p, end, "spans=\"")) {  // the names Excel writes, without the loop
      p += 5;
    } else if (starts_with(p, end, "x14ac:dyDescent=\"")) {
      p += 15;
    } else {
      if (p == end || !is_ascii_letter(*p)) return false;
      while (p < end && (is_ascii_letter(*p) || static_cast<unsigned char>(*p - '0') < 10 || *p == ':')) ++p;
    }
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
[[gnu::always_inline]] inline bool scan_common_cell(std::string_view buffered, CommonCell& cell) {
  using namespace common_shape_detail;
  const char* p = buffered.data();
  const char* end = p + buffered.size();
  if (end - p < 4 || p[0] != '<' || p[1] != 'c') return false;
  p += 2;
  CellAttributes& found = cell.attributes;
  found.has_r = found.has_t = found.has_s = false;  // the views count only when set
  while (p < end && *p == ' ') {
    const char* name = ++p;
    const char* value;
    size_t length;
    if (end - p >= 3 && p[1] == '=' && p[2] == '"' && is_ascii_letter(p[0])) {
      length = 1;  // r, s or t, as nearly every attribute of a cell is named
      value = p + 3;
    } else {
      while (p < end && is_ascii_letter(*p)) ++p;
      length = static_cast<size_t>(p - name);
      if (length == 0 || end - p < 2 || p[0] != '=' || p[1] != '"') return false;
      value = p + 2;
    }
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

// Whether a shared string of the common shape, <si><t>raw</t></si> with no
// markup in the raw text (the t perhaps marked xml:space="preserve", which
// changes nothing in a shared string), is at the start of `buffered` and in
// it whole: `raw` then views its character data, undecoded, and `length`
// counts its bytes. Measured on a table of 50,010 entries: its reading took
// 84.4M instructions through the tokenizer, 53.5M so (the inflate's 19.5M in both).
inline bool scan_common_shared_string(std::string_view buffered, std::string_view& raw, size_t& length) {
  using namespace common_shape_detail;
  const char* p = buffered.data();
  const char* end = p + buffered.size();
  if (starts_with(p, end, "<si><t>"))
    p += 7;
  else if (starts_with(p, end, "<si><t xml:space=\"preserve\">"))
    p += 28;
  else
    return false;
  const char* close = find_markup(p, end);
  if (close == nullptr || !starts_with(close, end, "</t></si>")) return false;
  raw = std::string_view(p, static_cast<size_t>(close - p));
  length = static_cast<size_t>(close + 9 - buffered.data());
  return true;
}

// The reference the next cell most likely has, the column after the previous
// cell's in the same row, kept as text: a cell whose r is that text takes its
// position without the parse. The text is what parse_plain_reference reads
// (one to three capitals, one to nine digits) or there is none, so a match
// gives the position the parse would give. Measured against the parse alone:
// 2.7% fewer instructions reading 200k cells of the mixed columns, 4.4% for
// 400k of the wide ones.
class ExpectedReference {
 public:
  // Expects (column, row) next; nothing when that has no plain reference.
  void expect(uint32_t column, uint32_t row) {
    if (column == 0 || column > 18278 || row > 999999999) {  // past ZZZ, or ten digits
      size_ = 0;
      return;
    }
    char letters[3];
    size_t count = 0;
    for (uint32_t v = column; v > 0; v /= 26) letters[count++] = static_cast<char>('A' + --v % 26);
    for (size_t i = 0; i < count; ++i) text_[i] = letters[count - 1 - i];
    char* end = std::to_chars(text_ + count, text_ + sizeof text_, row).ptr;
    size_ = static_cast<size_t>(end - text_);
    letters_ = count;
    column_ = column;
    row_ = row;
  }

  // Whether `r` is the expected text: then (column, row) is its position,
  // and the column after it is expected next.
  bool take(std::string_view r, uint32_t& column, uint32_t& row) {
    if (r.size() != size_ || !same_bytes(r.data())) return false;
    column = column_;
    row = row_;
    char& last = text_[letters_ - 1];
    if (last != 'Z') {
      ++last;
      ++column_;
    } else {
      expect(column_ + 1, row_);  // a letter more, or a carry
    }
    return true;
  }

 private:
  // The first size_ bytes of p against the text, in two overlapping loads.
  bool same_bytes(const char* p) const {
    size_t n = size_;
    if (n >= 8)
      return load<uint64_t>(p) == load<uint64_t>(text_) &&
             load<uint64_t>(p + n - 8) == load<uint64_t>(text_ + n - 8);
    if (n >= 4)
      return load<uint32_t>(p) == load<uint32_t>(text_) &&
             load<uint32_t>(p + n - 4) == load<uint32_t>(text_ + n - 4);
    if (n >= 2)
      return load<uint16_t>(p) == load<uint16_t>(text_) &&
             load<uint16_t>(p + n - 2) == load<uint16_t>(text_ + n - 2);
    return false;  // no expectation
  }
  template <typename Word>
  static Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  char text_[16];
  size_t size_ = 0;  // 0: nothing expected
  size_t letters_ = 0;
  uint32_t column_ = 0, row_ = 0;
};

namespace common_shape_detail {

constexpr uint64_t every_byte(uint8_t byte) { return 0x0101010101010101ull * byte; }

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes of the first n of a word (n at most 8).
inline uint64_t first_bytes(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// 0x80 in each byte of the word that is no ASCII digit, exact up to the first
// of them: a carry out of a byte of 0xFA or more may mark the bytes after it.
inline uint64_t non_digits(uint64_t word) {
  uint64_t off =
      ((word & every_byte(0xF0)) | (((word + every_byte(0x06)) & every_byte(0xF0)) >> 4)) ^ every_byte(0x33);
  return (((off & every_byte(0x7F)) + every_byte(0x7F)) | off) & every_byte(0x80);
}

// The eight digits of a word, the first in its lowest byte, as a number.
inline uint64_t eight_digits(uint64_t word) {
  word &= every_byte(0x0F);
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
  return (word * 10000 + (word >> 32)) & 0xFFFFFFFFull;
}

}  // namespace common_shape_detail

// A value of one to sixteen ASCII digits, with at most one "." after its first
// byte when `point_allowed`, read eight bytes at a time: its digits as one
// number, and where the point is (npos without one). False for any other
// value. REQUIRES: 8 readable bytes after the value (in a cell of the common
// shape, its end tags).
inline bool scan_common_digits(std::string_view value, bool point_allowed, uint64_t& digits_value,
                               size_t& point) {
  using namespace common_shape_detail;
  static_assert(std::endian::native == std::endian::little, "the words are read little-endian");
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const size_t size = value.size();
  if (size == 0 || size > 16) return false;
  const char* p = value.data();
  uint64_t low = load_word(p);
  uint64_t high = size > 8 ? load_word(p + 8) : 0;
  uint64_t low_bad = non_digits(low) & first_bytes(size);
  uint64_t high_bad = size > 8 ? non_digits(high) & first_bytes(size - 8) : 0;
  size_t digits = size;
  point = std::string_view::npos;
  if ((low_bad | high_bad) != 0) {
    size_t at = low_bad != 0 ? static_cast<size_t>(std::countr_zero(low_bad)) / 8
                             : 8 + static_cast<size_t>(std::countr_zero(high_bad)) / 8;
    if (!point_allowed || at == 0 || p[at] != '.') return false;
    if (at < 8)
      low_bad &= low_bad - 1;
    else
      high_bad &= high_bad - 1;
    if ((low_bad | high_bad) != 0) return false;  // a second byte that is no digit
    // The digits after the point moved down a byte, over it.
    if (at < 8) {
      uint64_t keep = first_bytes(at);
      low = (low & keep) | ((low >> 8) & ~keep) | (high << 56);
      high >>= 8;
    } else {
      uint64_t keep = first_bytes(at - 8);
      high = (high & keep) | ((high >> 8) & ~keep);
    }
    point = at;
    digits = size - 1;
  }
  // Shifted up, the digits past the value leave and zeros lead.
  if (digits <= 8)
    digits_value = eight_digits(low << (8 * (8 - digits)));
  else
    digits_value = eight_digits(low) * kPowers[digits - 8] + eight_digits(high << (8 * (16 - digits)));
  return true;
}

}  // namespace gridspill
