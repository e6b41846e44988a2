// A worksheet part read in one pass into its SheetData: rows, cells and their
// contents, column records, merged areas and hyperlinks.
#include "workbook/sheet_reader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>
#include <queue>
#include <string>
#include <unordered_set>

#include "workbook/cell_text.h"
#include "workbook/names.h"
#include "workbook/parts.h"
#include "workbook/reference.h"
#include "workbook/rich_text.h"

namespace gridspill {

namespace {

// What the `t` attribute makes of a cell's value text.
enum class CellType : uint8_t {
  Classified,  // "n", "e" or none: classify_text
  Shared,      // "s": an index into the shared strings
  Text,        // "str" and "d": the text itself
  Boolean,     // "b"
  Inline,      // "inlineStr": the text of `is`
  Unknown,     // anything else: stays Blank
};

CellType cell_type(std::string_view t) {
  if (t.size() == 1) {
    switch (t[0]) {
      case 'n':
      case 'e':
        return CellType::Classified;
      case 's':
        return CellType::Shared;
      case 'b':
        return CellType::Boolean;
      case 'd':
        return CellType::Text;
      default:
        return CellType::Unknown;
    }
  }
  if (t.empty()) return CellType::Classified;
  if (t == "str") return CellType::Text;
  if (t == "inlineStr") return CellType::Inline;
  return CellType::Unknown;
}

enum class Collect : uint8_t { None, Value };

// The attributes of a c element the reader uses, the first of each name.
struct CellAttributes {
  const std::string_view* r = nullptr;
  const std::string_view* t = nullptr;
  const std::string_view* s = nullptr;
};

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
inline const char* plain_value_end(const char* p, const char* end) {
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

constexpr uint32_t kMaxColumn = (1u << 27) - 1;  // the width of CellEntry::column
constexpr uint32_t kMaxLinkColumn = 18278;       // ZZZ, the last column a reference can name

uint64_t position_key(uint32_t row, uint32_t column) { return (uint64_t{row} << 32) | column; }
uint64_t key_of(const CellEntry& cell) { return position_key(cell.row, cell.column); }

// Adds the record of one row element to the records of the part so far,
// kept in the order read: a later record replaces an earlier one of the same
// number. A record that tells nothing new (the latest one already holds its
// number with its flag) costs nothing, and one that goes on from the latest
// one with the same flag, up or down, widens it. Every number of a record was
// added while it was the latest, so the order of the records alone says which
// one a number takes its flag from.
void add_row_record(std::vector<RowInfo>& rows, uint32_t number, bool hidden) {
  if (!rows.empty()) {
    RowInfo& latest = rows.back();
    if (latest.hidden == hidden) {
      if (number >= latest.first && number <= latest.last) return;
      if (latest.last != UINT32_MAX && number == latest.last + 1) {
        latest.last = number;
        return;
      }
      if (latest.first != 0 && number == latest.first - 1) {
        latest.first = number;
        return;
      }
    } else if (latest.first == number && latest.last == number) {
      latest.hidden = hidden;  // the one row it held, replaced
      return;
    }
  }
  rows.push_back(RowInfo{number, number, hidden});
}

bool high_bit_set(std::string_view value) {
  unsigned char high = 0;
  for (char c : value) high |= static_cast<unsigned char>(c);
  return high & 0x80;
}

class SheetReader {
 public:
  SheetReader(const SheetContext& context, std::string_view part, SheetData& sheet, SheetLinks& links)
      : context_(context), part_name_(part), sheet_(sheet), links_(links) {}

  std::optional<ReaderError> run();

 private:
  std::optional<ReaderError> start_element(std::string_view name, bool empty);
  std::optional<ReaderError> end_element(std::string_view name);
  std::optional<ReaderError> start_row(bool empty);
  std::optional<ReaderError> add_row(const std::string_view* r, const std::string_view* s,
                                     const std::string_view* hidden, bool empty);
  bool read_plain_row(std::optional<ReaderError>& failure);
  std::optional<ReaderError> start_cell(bool empty);
  std::optional<ReaderError> add_cell(const CellAttributes& attributes, bool empty);
  bool add_plain_cell(const CellAttributes& attributes);
  bool read_plain_cell(std::optional<ReaderError>& failure);
  std::optional<ReaderError> end_value(std::string_view raw, bool preserved);
  std::optional<ReaderError> end_plain_inline(std::string_view raw);
  bool end_digits_value(std::string_view raw);
  std::optional<ReaderError> end_inline();
  std::optional<ReaderError> add_column();
  std::optional<ReaderError> add_merged_area();
  std::optional<ReaderError> add_hyperlink();
  std::optional<ReaderError> check_links();
  std::optional<ReaderError> at_end();

  std::optional<ReaderError> check_style(std::string_view value);
  std::optional<ReaderError> check_utf8();
  bool add_text(std::string_view text, TextRef& ref);
  void defer_shared(CellEntry& entry, uint32_t index);
  void grow_cells();
  void cover_column(uint32_t column);

  CellEntry& cell() { return sheet_.cells.back(); }

  const SheetContext& context_;
  std::string_view part_name_;
  SheetData& sheet_;
  SheetLinks& links_;
  PartStream part_;
  NameResolver names_{Namespace::SpreadsheetMain};

  // Where the pass stands.
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_cols_ = false;
  bool in_merge_cells_ = false;
  bool have_row_ = false;  // a row element was seen: previous_row_ holds its number
  uint32_t previous_row_ = 0;
  uint32_t row_number_ = 0;   // of the row element the cells are in
  uint32_t last_column_ = 0;  // of the previous c of that row element
  CellType type_ = CellType::Unknown;

  // Character data of a v being gathered, raw, and its rewriting.
  Collect collect_ = Collect::None;
  bool preserve_ = false;  // the v is marked xml:space="preserve" in a text-result cell
  std::string raw_;
  std::string scratch_;

  // The text of an inline string, active inside `is`.
  RichTextCollector inline_string_{RichTextCollector::Space::TrimUnlessPreserved, "the texts exceed 4 GiB"};

  // Columns that a record covers, for hyperlinks; rebuilt after the records change.
  std::vector<bool> covered_;
  bool covered_valid_ = false;

  std::vector<std::string> link_ids_;  // r:id of this part's hyperlinks
  std::string upper_;
};

std::optional<ReaderError> SheetReader::run() {
  if (std::optional<ReaderError> failure = part_.open(context_.archive, part_name_)) return failure;
  if (sheet_.cells.empty()) {
    // Room for the cells a part of this size is likely to hold, so that they
    // are seldom copied as they grow; capacity never touched costs address
    // space only. Bounded: the declared size is not to be trusted.
    sheet_.cells.reserve(std::min<uint64_t>(part_.declared_size() / 24, uint64_t{1} << 22));
  }
  XmlReader& xml = part_.xml();
  for (;;) {
    if (!in_cell_) {
      std::optional<ReaderError> failure;
      if (in_row_)
        while (read_plain_cell(failure))
          if (failure) return failure;
      if (read_plain_row(failure)) {
        if (failure) return failure;
        continue;
      }
    }
    XmlToken token = xml.next();
    switch (token) {
      case XmlToken::StartTag:
      case XmlToken::EmptyTag: {
        names_.enter(xml);
        bool empty = token == XmlToken::EmptyTag;
        if (std::optional<ReaderError> failure = start_element(names_.local(xml.name()), empty))
          return failure;
        if (empty) names_.leave();
        break;
      }
      case XmlToken::EndTag:
        if (std::optional<ReaderError> failure = end_element(names_.local(xml.name()))) return failure;
        names_.leave();
        break;
      case XmlToken::Text:
        if (collect_ != Collect::None)
          raw_.append(xml.text());
        else if (inline_string_.gathering())
          inline_string_.text(xml.text());
        break;
      case XmlToken::CData:
        break;  // contributes nothing
      case XmlToken::Malformed:
        return part_.malformed_failure();
      case XmlToken::End:
        return at_end();
    }
  }
}

std::optional<ReaderError> SheetReader::start_element(std::string_view name, bool empty) {
  switch (name.size()) {
    case 1:
      switch (name[0]) {
        case 'c':
          if (in_row_) return start_cell(empty);
          return std::nullopt;
        case 'v':
          if (in_cell_ && !empty) {
            collect_ = Collect::Value;
            // Only a text result keeps the white space its mark asks for.
            preserve_ = type_ == CellType::Text && preserves_space(part_.xml().attributes());
            raw_.clear();
          }
          return std::nullopt;
        case 't':
        case 'r':
          if (inline_string_.active())
            inline_string_.start_tag(name, names_.depth(), empty, preserves_space(part_.xml().attributes()));
          return std::nullopt;
        default:
          return std::nullopt;
      }
    case 2:
      if (name == "is" && in_cell_ && !empty) inline_string_.begin(sheet_.text, names_.depth(), UINT32_MAX);
      return std::nullopt;
    case 3:
      if (name == "row") return start_row(empty);
      if (name == "col" && in_cols_) return add_column();
      return std::nullopt;
    case 4:
      if (name == "cols" && !empty) {
        in_cols_ = true;
        sheet_.columns.clear();  // the last cols element counts
        covered_valid_ = false;
      }
      return std::nullopt;
    case 9:
      if (name == "mergeCell" && in_merge_cells_) return add_merged_area();
      if (name == "hyperlink") return add_hyperlink();
      return std::nullopt;
    case 10:
      if (name == "mergeCells" && !empty) in_merge_cells_ = true;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<ReaderError> SheetReader::end_element(std::string_view name) {
  switch (name.size()) {
    case 1:
      switch (name[0]) {
        case 'v':
          if (collect_ == Collect::Value) return end_value(raw_, preserve_);
          return std::nullopt;
        case 't':
        case 'r':
          if (inline_string_.active())
            if (const char* defect = inline_string_.end_tag(name, names_.depth()))
              return malformed(part_name_, defect);
          return std::nullopt;
        case 'c':
          in_cell_ = false;
          return std::nullopt;
        default:
          return std::nullopt;
      }
    case 2:
      if (name == "is" && inline_string_.active() && names_.depth() == inline_string_.depth())
        return end_inline();
      return std::nullopt;
    case 3:
      if (name == "row") in_row_ = false;
      return std::nullopt;
    case 4:
      if (name == "cols") in_cols_ = false;
      return std::nullopt;
    case 10:
      if (name == "mergeCells") in_merge_cells_ = false;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<ReaderError> SheetReader::check_style(std::string_view value) {
  std::optional<uint64_t> index = parse_unsigned(value, UINT64_MAX);
  if (index && *index < context_.style_count) return std::nullopt;
  if (context_.styles_part.empty())
    return malformed(part_name_, "style index \"" + std::string(value) +
                                     "\" is not an unsigned decimal number, or is too large");
  return malformed(part_name_, "style index \"" + std::string(value) + "\" names no cell format of " +
                                   std::string(context_.styles_part) + " (" +
                                   std::to_string(context_.style_count) + " there)");
}

std::optional<ReaderError> SheetReader::check_utf8() {
  if (attributes_are_utf8(part_.xml())) return std::nullopt;
  return malformed(part_name_, "an attribute value is not valid UTF-8");
}

std::optional<ReaderError> SheetReader::start_row(bool empty) {
  const XmlReader& xml = part_.xml();
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* r = xml.attribute("r");
  const XmlAttribute* s = xml.attribute("s");
  const XmlAttribute* hidden = xml.attribute("hidden");
  return add_row(r ? &r->value : nullptr, s ? &s->value : nullptr, hidden ? &hidden->value : nullptr, empty);
}

// A row start tag read straight from the buffer, as read_plain_cell reads
// cells: attribute names of name characters not starting "xmlns", double-
// quoted ASCII values, single blanks. Measured: listing 1M rows of 10 cells,
// 3% fewer instructions.
bool SheetReader::read_plain_row(std::optional<ReaderError>& failure) {
  XmlReader& xml = part_.xml();
  std::string_view rest = xml.buffered();
  const char* p = rest.data();
  const char* end = p + rest.size();
  if (!starts_with(p, end, "<row")) return false;
  p += 4;
  std::string_view values[3];  // r, s, hidden
  const std::string_view* found[3] = {nullptr, nullptr, nullptr};
  while (p < end && *p == ' ') {
    const char* name = ++p;
    if (p == end || !is_ascii_letter(*p)) return false;
    while (p < end && (is_ascii_letter(*p) || static_cast<unsigned char>(*p - '0') < 10 || *p == ':')) ++p;
    size_t length = static_cast<size_t>(p - name);
    if (end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    const char* value = p += 2;
    p = plain_value_end(value, end);
    if (p == nullptr) return false;
    std::string_view text(value, static_cast<size_t>(p - value));
    ++p;
    if (length >= 5 && std::memcmp(name, "xmlns", 5) == 0) return false;  // declarations go the general way
    int slot = length == 1 && *name == 'r'                          ? 0
               : length == 1 && *name == 's'                        ? 1
               : length == 6 && std::memcmp(name, "hidden", 6) == 0 ? 2
                                                                    : -1;
    if (slot >= 0 && !found[slot]) found[slot] = &(values[slot] = text);
  }
  if (end - p < 2) return false;
  bool empty = p[0] == '/';
  if (empty ? p[1] != '>' : p[0] != '>') return false;
  size_t consumed = static_cast<size_t>(p + (empty ? 2 : 1) - rest.data());
  if (empty) {
    xml.skip(consumed);
  } else {
    xml.skip_start_tag(consumed, rest.substr(1, 3));
    names_.enter_without_declarations();
  }
  if (std::optional<ReaderError> refused = add_row(found[0], found[1], found[2], empty))
    failure = std::move(refused);
  return true;
}

std::optional<ReaderError> SheetReader::add_row(const std::string_view* r, const std::string_view* s,
                                                const std::string_view* hidden, bool empty) {
  uint32_t number;
  if (r) {
    std::optional<uint32_t> value = parse_u32(*r);
    if (!value)
      return malformed(part_name_, "row number \"" + std::string(*r) + "\" is not an unsigned 32-bit number");
    number = *value;
  } else if (!have_row_) {
    number = 1;
  } else if (previous_row_ == UINT32_MAX) {
    return malformed(part_name_, "a row without a number follows row 4294967295");
  } else {
    number = previous_row_ + 1;
  }
  have_row_ = true;
  previous_row_ = number;
  if (s)
    if (std::optional<ReaderError> failure = check_style(*s)) return failure;
  add_row_record(sheet_.rows, number, hidden && is_flag_set(*hidden));
  if (!empty) {
    in_row_ = true;
    row_number_ = number;
    last_column_ = 0;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::start_cell(bool empty) {
  // One pass over the attributes: r, t and s, the first of each counting.
  CellAttributes found;
  bool high = false;
  for (const XmlAttribute& attribute : part_.xml().attributes()) {
    high |= high_bit_set(attribute.value);
    if (attribute.name.size() != 1) continue;
    switch (attribute.name[0]) {
      case 'r':
        if (!found.r) found.r = &attribute.value;
        break;
      case 't':
        if (!found.t) found.t = &attribute.value;
        break;
      case 's':
        if (!found.s) found.s = &attribute.value;
        break;
      default:
        break;
    }
  }
  if (high)
    if (std::optional<ReaderError> failure = check_utf8()) return failure;
  return add_cell(found, empty);
}

// Reads the common shapes of a cell straight from the tokenizer's buffer:
// <c .../>, <c ...><v>text</v></c> and <c ...><is><t>text</t></is></c>, with
// single blanks before attributes named by letters, double-quoted ASCII
// values and nothing else inside. Any other shape, or one running past the
// buffered bytes, is left to the tokenizer untouched (so is a v or t with
// attributes: an xml:space mark is read there). Returns whether it read a
// cell (`failure` then says whether the cell was refused). Measured on
// reading 10M cells: 9.7G cycles to 6.9G; 500k rows of inline texts: 3.4G to 2.0G.
bool SheetReader::read_plain_cell(std::optional<ReaderError>& failure) {
  XmlReader& xml = part_.xml();
  std::string_view rest = xml.buffered();
  const char* p = rest.data();
  const char* end = p + rest.size();
  if (end - p < 4 || p[0] != '<' || p[1] != 'c') return false;
  p += 2;
  std::string_view values[3];  // r, t, s
  CellAttributes found;
  while (p < end && *p == ' ') {
    const char* name = ++p;
    while (p < end && is_ascii_letter(*p)) ++p;
    size_t length = static_cast<size_t>(p - name);
    if (length == 0 || end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    const char* value = p += 2;
    p = plain_value_end(value, end);
    if (p == nullptr) return false;
    std::string_view text(value, static_cast<size_t>(p - value));
    ++p;
    if (length == 5) return false;  // perhaps xmlns, which the tokenizer path declares
    if (length != 1) continue;
    switch (*name) {
      case 'r':
        if (!found.r) found.r = &(values[0] = text);
        break;
      case 't':
        if (!found.t) found.t = &(values[1] = text);
        break;
      case 's':
        if (!found.s) found.s = &(values[2] = text);
        break;
      default:
        break;
    }
  }
  if (end - p < 2) return false;
  if (p[0] == '/') {
    if (p[1] != '>') return false;
    xml.skip(static_cast<size_t>(p + 2 - rest.data()));
    if (!add_plain_cell(found))
      if (std::optional<ReaderError> refused = add_cell(found, true)) failure = std::move(refused);
    return true;
  }
  if (p[0] != '>') return false;
  const char* body = p + 1;
  bool inline_text = false;
  if (starts_with(body, end, "<v>")) {
    body += 3;
  } else if (starts_with(body, end, "<is><t>")) {
    body += 7;
    inline_text = true;
  } else {
    return false;
  }
  const char* close = find_markup(body, end);
  if (close == nullptr) return false;
  const char* after;
  if (!inline_text && starts_with(close, end, "</v></c>"))
    after = close + 8;
  else if (inline_text && starts_with(close, end, "</t></is></c>"))
    after = close + 13;
  else
    return false;
  xml.skip(static_cast<size_t>(after - rest.data()));
  std::string_view raw(body, static_cast<size_t>(close - body));
  if (!add_plain_cell(found)) {
    if (std::optional<ReaderError> refused = add_cell(found, false)) {
      failure = std::move(refused);
      return true;
    }
    in_cell_ = false;
  }
  // The common values go without an optional error to build and test.
  if (!inline_text && (type_ == CellType::Classified || type_ == CellType::Shared) && end_digits_value(raw))
    return true;
  if (std::optional<ReaderError> refused = inline_text ? end_plain_inline(raw) : end_value(raw, false))
    failure = std::move(refused);
  return true;
}

// add_cell for the usual cell, read where nothing can be refused: a plain
// reference, a style of digits naming a format, a known type. False, with
// nothing changed, for any other; add_cell then reads it. Leaves in_cell_.
bool SheetReader::add_plain_cell(const CellAttributes& found) {
  uint32_t column, row;
  if (!found.r || !parse_plain_reference(*found.r, column, row)) return false;
  if (found.s) {
    std::string_view s = *found.s;
    uint64_t style;
    if (s.empty() || read_decimal(s, UINT64_MAX, style) != s.size() || style >= context_.style_count)
      return false;
  }
  if (!found.t)
    type_ = CellType::Classified;
  else if (found.t->size() == 1 && (*found.t)[0] == 's')
    type_ = CellType::Shared;  // the usual type, without a call
  else
    type_ = cell_type(*found.t);
  last_column_ = column;
  std::vector<CellEntry>& cells = sheet_.cells;
  if (cells.size() == cells.capacity()) grow_cells();
  CellEntry& entry = cells.emplace_back();
  entry.row = row;
  entry.column = column;
  entry.kind = static_cast<uint32_t>(StoredKind::Blank);
  return true;
}

// <is><t>raw</t></is> read whole: what its t, then its is, make of the cell.
std::optional<ReaderError> SheetReader::end_plain_inline(std::string_view raw) {
  const char* defect = nullptr;
  std::optional<std::string_view> value = character_data(trim_xml_space(raw), true, scratch_, defect);
  if (!value) return malformed(part_name_, defect);
  if (type_ != CellType::Inline) return std::nullopt;  // an is in a cell of another type changes nothing
  CellEntry& entry = cell();
  if (!add_text(*value, entry.value.text)) return malformed(part_name_, "the texts exceed 4 GiB");
  entry.kind = static_cast<uint32_t>(StoredKind::Text);
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::add_cell(const CellAttributes& found, bool empty) {
  const std::string_view* r = found.r;
  CellEntry entry{};
  uint32_t plain_column, plain_row;
  if (r && parse_plain_reference(*r, plain_column, plain_row)) {
    entry.row = plain_row;
    entry.column = plain_column;
    last_column_ = plain_column;
  } else if (r) {
    Coordinate coordinate = parse_coordinate(*r);
    if (!coordinate.column || !coordinate.row)
      return malformed(part_name_, "cell reference \"" + std::string(*r) + "\" names no column and row");
    entry.row = *coordinate.row;
    entry.column = *coordinate.column;
    entry.column_absolute = coordinate.column_absolute;
    entry.row_absolute = coordinate.row_absolute;
    last_column_ = *coordinate.column;
  } else {
    // Without a reference a cell follows the previous one of its row element.
    if (last_column_ == kMaxColumn) return malformed(part_name_, "a row holds more cells than columns");
    entry.row = row_number_;
    entry.column = ++last_column_;
  }
  if (found.s) {
    std::optional<uint64_t> style = parse_unsigned(*found.s, UINT64_MAX);
    if (!style || *style >= context_.style_count) return check_style(*found.s);
  }
  entry.kind = static_cast<uint32_t>(StoredKind::Blank);
  if (sheet_.cells.size() == sheet_.cells.capacity()) grow_cells();
  sheet_.cells.push_back(entry);
  if (!empty) {
    in_cell_ = true;
    type_ = cell_type(found.t ? *found.t : std::string_view());
  }
  return std::nullopt;
}

void SheetReader::grow_cells() {
  std::vector<CellEntry>& cells = sheet_.cells;
  cells.reserve(cells_to_reserve(cells.size(), part_.xml().offset(), part_.declared_size()));
}

// Without the shared kinds: the index kept, its kind given by resolve_shared_kinds.
void SheetReader::defer_shared(CellEntry& entry, uint32_t index) {
  if (entry.stored() == StoredKind::SharedPlain) links_.shared_repeated = true;  // an earlier v of this cell
  entry.kind = static_cast<uint32_t>(StoredKind::SharedPlain);
  entry.value.shared = index;
  links_.shared_limit = std::max<uint64_t>(links_.shared_limit, uint64_t{index} + 1);
}

bool SheetReader::add_text(std::string_view text, TextRef& ref) {
  // Offsets are 32 bits: a sheet's texts are limited to 4 GiB.
  if (sheet_.text.size() + text.size() > UINT32_MAX) return false;
  ref.offset = static_cast<uint32_t>(sheet_.text.size());
  ref.length = static_cast<uint32_t>(text.size());
  sheet_.text.append(text);
  return true;
}

// A value of digits, with one point in a number, read in one pass: most
// values are such. The result is what the general path gives (an exact
// mantissa divided by an exact power of ten rounds once, correctly). False,
// with nothing changed, for any other value. Measured: 13% fewer cycles for
// the read of a 10M-cell sheet.
bool SheetReader::end_digits_value(std::string_view raw) {
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  if (raw.empty() || raw.size() > 40) return false;
  const char* p = raw.data();
  const char* end = p + raw.size();
  uint64_t mantissa = 0;
  const char* point = nullptr;
  const char* stop = raw.size() > 17 ? p + 17 : end;  // at most 17 digits gathered: no overflow
  for (; p < stop; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;
    } else if (*p == '.' && point == nullptr && p != raw.data() && type_ == CellType::Classified) {
      point = p;
    } else {
      return false;
    }
  }
  if (type_ != CellType::Classified && stop != end) return false;
  for (; p < end; ++p) {  // the rest of a long number is checked only
    if (static_cast<unsigned char>(*p - '0') <= 9) continue;
    if (*p != '.' || point != nullptr) return false;
    point = p;
  }
  CellEntry& entry = cell();
  if (type_ == CellType::Classified) {
    double value;
    if (stop == end && mantissa <= (uint64_t{1} << 53)) {
      value = static_cast<double>(mantissa);
      if (point != nullptr) value /= kPowers[end - point - 1];
    } else {
      // Too many digits for exact math: from_chars rounds correctly as the
      // general path does, without its classifying. Measured: 3% fewer cycles
      // reading a sheet with a 17-digit decimal in one cell of ten.
      if (point == end - 1) return false;
      auto [ptr, ec] = std::from_chars(raw.data(), end, value);
      if (ec != std::errc() || ptr != end) return false;
    }
    entry.kind = static_cast<uint32_t>(StoredKind::Number);
    entry.value.number = value;
    return true;
  }
  // Shared: an index naming an entry; anything else is refused by the general path.
  if (context_.shared_kinds == nullptr) {
    if (mantissa > UINT32_MAX) return false;
    defer_shared(entry, static_cast<uint32_t>(mantissa));
    return true;
  }
  const std::vector<StoredKind>& kinds = *context_.shared_kinds;
  if (mantissa >= kinds.size()) return false;
  StoredKind kind = kinds[mantissa];
  if (kind != StoredKind::Blank) {  // neither text nor runs: the content stays
    entry.kind = static_cast<uint32_t>(kind);
    entry.value.shared = static_cast<uint32_t>(mantissa);
  }
  return true;
}

// `preserved`: a v of a text-result cell marked xml:space="preserve", whose
// white space is kept; every other value is trimmed.
std::optional<ReaderError> SheetReader::end_value(std::string_view raw, bool preserved) {
  collect_ = Collect::None;
  preserve_ = false;
  if ((type_ == CellType::Classified || type_ == CellType::Shared) && end_digits_value(raw))
    return std::nullopt;
  const char* defect = nullptr;
  std::optional<std::string_view> value =
      character_data(preserved ? raw : trim_xml_space(raw), type_ == CellType::Text, scratch_, defect);
  if (!value) return malformed(part_name_, defect);
  CellEntry& entry = cell();
  switch (type_) {
    case CellType::Classified: {
      CellContent content = classify_text(*value);
      switch (content.kind) {
        case CellKind::Number:
          entry.kind = static_cast<uint32_t>(StoredKind::Number);
          entry.value.number = content.number;
          break;
        case CellKind::Boolean:
          entry.kind = static_cast<uint32_t>(content.boolean ? StoredKind::True : StoredKind::False);
          break;
        case CellKind::ErrorValue:
          entry.kind = static_cast<uint32_t>(StoredKind::ErrorValue);
          entry.value.error = content.error;
          break;
        case CellKind::Plain:
          if (!add_text(content.text, entry.value.text))
            return malformed(part_name_, "the texts exceed 4 GiB");
          entry.kind = static_cast<uint32_t>(StoredKind::Text);
          break;
        default:
          entry.kind = static_cast<uint32_t>(StoredKind::Blank);
          break;
      }
      return std::nullopt;
    }
    case CellType::Shared: {
      std::optional<uint64_t> index = parse_unsigned(*value, UINT32_MAX);
      if (context_.shared_kinds == nullptr) {
        if (index) {
          defer_shared(entry, static_cast<uint32_t>(*index));
          return std::nullopt;
        }
        // The sheet fails here whatever the table holds; the read with the
        // kinds gives the message, which counts the entries.
        links_.shared_limit = UINT64_MAX;
        return malformed(part_name_, "shared string index \"" + std::string(*value) + "\" names no entry");
      }
      const std::vector<StoredKind>& kinds = *context_.shared_kinds;
      if (!index || *index >= kinds.size())
        return malformed(part_name_, "shared string index \"" + std::string(*value) + "\" names no entry (" +
                                         std::to_string(kinds.size()) + " in " +
                                         std::string(context_.shared_strings_part) + ")");
      StoredKind kind = kinds[*index];
      if (kind == StoredKind::Blank) return std::nullopt;  // neither text nor runs: the content stays
      entry.kind = static_cast<uint32_t>(kind);
      entry.value.shared = static_cast<uint32_t>(*index);
      return std::nullopt;
    }
    case CellType::Text:
      if (!add_text(*value, entry.value.text)) return malformed(part_name_, "the texts exceed 4 GiB");
      entry.kind = static_cast<uint32_t>(StoredKind::Text);
      return std::nullopt;
    case CellType::Boolean:
      entry.kind = static_cast<uint32_t>(*value == "1" ? StoredKind::True : StoredKind::False);
      return std::nullopt;
    case CellType::Inline:
    case CellType::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::end_inline() {
  if (type_ != CellType::Inline) {
    inline_string_.discard();  // an is in a cell of another type changes nothing
    return std::nullopt;
  }
  // The plain text followed by the runs, empty without either.
  RichString string = inline_string_.finish();
  CellEntry& entry = cell();
  entry.value.text = TextRef{static_cast<uint32_t>(string.offset), string.length};
  entry.kind = static_cast<uint32_t>(StoredKind::Text);
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::add_column() {
  const XmlReader& xml = part_.xml();
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* min = xml.attribute("min");
  const XmlAttribute* max = xml.attribute("max");
  if (!min || !max)
    return malformed(part_name_,
                     std::string("a col element lacks its ") + (!min ? "min" : "max") + " attribute");
  std::optional<uint32_t> first = parse_u32(min->value);
  std::optional<uint32_t> last = parse_u32(max->value);
  if (!first || !last)
    return malformed(part_name_, "col bound \"" + std::string(!first ? min->value : max->value) +
                                     "\" is not an unsigned 32-bit number");
  if (const XmlAttribute* style = xml.attribute("style"))
    if (std::optional<ReaderError> failure = check_style(style->value)) return failure;
  const XmlAttribute* hidden = xml.attribute("hidden");
  if (*last >= *first) {
    sheet_.columns.push_back(ColumnInfo{*first, *last, hidden && is_flag_set(hidden->value)});
    covered_valid_ = false;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::add_merged_area() {
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* ref = part_.xml().attribute("ref");
  if (!ref) return malformed(part_name_, "a mergeCell element lacks its ref attribute");
  std::optional<MergedArea> area = parse_range(ref->value);
  if (!area) return stop("Non-standard coordinate");
  sheet_.merged.push_back(*area);
  return std::nullopt;
}

void SheetReader::cover_column(uint32_t column) {
  if (!covered_valid_) {
    covered_.assign(kMaxLinkColumn + 1, false);
    for (const ColumnInfo& info : sheet_.columns)
      for (uint64_t c = info.first; c <= info.last && c <= kMaxLinkColumn; ++c) covered_[c] = true;
    covered_valid_ = true;
  }
  if (covered_[column]) return;
  covered_[column] = true;
  sheet_.columns.push_back(ColumnInfo{column, column, false});
}

std::optional<ReaderError> SheetReader::add_hyperlink() {
  const XmlReader& xml = part_.xml();
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* ref = xml.attribute("ref");
  std::string_view text = ref ? ref->value : std::string_view();
  // Upper-cased as far as the coordinate rule reads: letters, "$" and digits.
  upper_.clear();
  for (size_t i = 0; i < text.size();) {
    char letters[3];
    size_t n = upper_case_ascii(text, i, letters);
    if (n == 0) {
      upper_.append(text.substr(i));
      break;
    }
    upper_.append(letters, n);
  }
  Coordinate coordinate = parse_coordinate(upper_);
  if (!coordinate.column || !coordinate.row)
    return malformed(part_name_, "hyperlink reference \"" + std::string(text) + "\" names no column and row");
  for (const XmlAttribute& attribute : xml.attributes()) {
    if (names_.is_relationship_id(attribute.name)) {
      link_ids_.emplace_back(attribute.value);
      break;
    }
  }
  links_.positions.push_back(position_key(*coordinate.row, *coordinate.column));
  cover_column(*coordinate.column);
  return std::nullopt;
}

// Every hyperlink's r:id must name a relationship of the part's own rels.
std::optional<ReaderError> SheetReader::check_links() {
  if (link_ids_.empty()) return std::nullopt;
  std::string rels = relationships_part_of(part_name_);
  std::vector<Relationship> relationships;
  if (context_.archive.contains(rels))
    if (std::optional<ReaderError> failure = read_relationships(context_.archive, rels, false, relationships))
      return failure;
  std::unordered_set<std::string_view> ids;
  for (const Relationship& relationship : relationships) ids.insert(relationship.id);
  for (const std::string& id : link_ids_)
    if (!ids.count(id))
      return malformed(part_name_, "hyperlink r:id \"" + id + "\" names no relationship in " + rels);
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::at_end() {
  if (std::optional<ReaderError> failure = part_.entry_failure()) return failure;
  const XmlReader& xml = part_.xml();
  if (xml.depth() > 0) {
    // The elements the reader reads as units, from the smallest.
    for (std::string_view unit : {"c", "row", "cols", "mergeCells"})
      for (size_t i = 0; i < xml.depth(); ++i)
        if (names_.local(xml.open_element(i)) == unit) return unclosed(unit);
    return unclosed(xml.innermost_open());
  }
  return check_links();
}

// The records of a sheet in the order read, made ascending and disjoint:
// each row number takes the flag of the last record read that holds it. A
// sweep over the records by their first row, the latest read of those that
// hold the row swept to deciding; records already in order are left as they are.
void settle_row_records(std::vector<RowInfo>& rows) {
  bool ordered = true;
  for (size_t i = 1; i < rows.size() && ordered; ++i) ordered = rows[i - 1].last < rows[i].first;
  if (ordered) return;
  std::vector<size_t> by_first(rows.size());
  for (size_t i = 0; i < by_first.size(); ++i) by_first[i] = i;
  std::stable_sort(by_first.begin(), by_first.end(),
                   [&rows](size_t a, size_t b) { return rows[a].first < rows[b].first; });
  std::priority_queue<size_t> holding;  // indexes in the order read: the latest on top
  std::vector<RowInfo> settled;
  size_t next = 0;
  uint64_t at = 0;  // the first row not yet decided
  while (next < by_first.size() || !holding.empty()) {
    if (holding.empty()) at = rows[by_first[next]].first;
    while (next < by_first.size() && rows[by_first[next]].first <= at) holding.push(by_first[next++]);
    while (!holding.empty() && rows[holding.top()].last < at) holding.pop();
    if (holding.empty()) continue;
    const RowInfo& latest = rows[holding.top()];
    uint64_t end = latest.last;  // it decides up to its end, or to where another record starts
    if (next < by_first.size()) end = std::min<uint64_t>(end, uint64_t{rows[by_first[next]].first} - 1);
    settled.push_back(RowInfo{static_cast<uint32_t>(at), static_cast<uint32_t>(end), latest.hidden});
    at = end + 1;
  }
  rows = std::move(settled);
}

// Ascending disjoint records, each joined with the next when that one starts
// right after it with the same flag.
void join_touching_rows(std::vector<RowInfo>& rows) {
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    RowInfo row = rows[i];
    if (kept > 0 && rows[kept - 1].hidden == row.hidden && rows[kept - 1].last != UINT32_MAX &&
        rows[kept - 1].last + 1 == row.first)
      rows[kept - 1].last = row.last;
    else
      rows[kept++] = row;
  }
  rows.resize(kept);
}

}  // namespace

uint64_t cells_to_reserve(uint64_t size, uint64_t consumed, uint64_t declared) {
  uint64_t wanted = size + size / 2 + 16;
  if (consumed > 0 && declared > consumed) {
    // Clamped while a double: a size declared near 2^64 puts the estimate
    // past what uint64_t holds, where the conversion is undefined.
    const double estimate = static_cast<double>(size) * (static_cast<double>(declared) / consumed) * 1.02;
    const uint64_t most = size * 8;
    wanted = std::max(wanted, estimate < static_cast<double>(most)
                                  ? std::min(static_cast<uint64_t>(estimate) + 16, most)
                                  : most);
  }
  return wanted;
}

std::optional<ReaderError> read_sheet_part(const SheetContext& context, std::string_view part,
                                           SheetData& sheet, SheetLinks& links) {
  SheetReader reader(context, part, sheet, links);
  return reader.run();
}

void resolve_shared_kinds(SheetData& sheet, const std::vector<StoredKind>& kinds) {
  for (CellEntry& cell : sheet.cells) {
    if (cell.stored() != StoredKind::SharedPlain) continue;
    StoredKind kind = kinds[cell.value.shared];
    if (kind == StoredKind::Blank) cell.value.number = 0;  // as a cell left blank holds it
    cell.kind = static_cast<uint32_t>(kind);
  }
}

std::optional<ReaderError> finish_sheet(SheetData& sheet, const SheetLinks& links) {
  std::vector<CellEntry>& cells = sheet.cells;
  bool sorted = true, unique = true;
  for (size_t i = 1; i < cells.size(); ++i) {
    uint64_t previous = key_of(cells[i - 1]), current = key_of(cells[i]);
    if (current < previous) sorted = false;
    if (current == previous) unique = false;
  }
  if (!sorted) {
    std::stable_sort(cells.begin(), cells.end(),
                     [](const CellEntry& a, const CellEntry& b) { return key_of(a) < key_of(b); });
    unique = false;
  }
  if (!unique) {  // of several cells at one position the last read stays
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (kept > 0 && key_of(cells[kept - 1]) == key_of(cells[i]))
        cells[kept - 1] = cells[i];
      else
        cells[kept++] = cells[i];
    }
    cells.resize(kept);
  }

  std::vector<RowInfo>& rows = sheet.rows;
  settle_row_records(rows);

  // A hyperlink makes sure of a cell and a row record at its position.
  if (!links.positions.empty()) {
    std::vector<uint64_t> wanted = links.positions;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    size_t old_cells = cells.size(), old_rows = rows.size();
    for (uint64_t key : wanted) {
      auto at = std::lower_bound(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(old_cells), key,
                                 [](const CellEntry& c, uint64_t k) { return key_of(c) < k; });
      if (at == cells.begin() + static_cast<ptrdiff_t>(old_cells) || key_of(*at) != key) {
        CellEntry entry{};
        entry.row = static_cast<uint32_t>(key >> 32);
        entry.column = static_cast<uint32_t>(key);
        entry.kind = static_cast<uint32_t>(StoredKind::Blank);
        cells.push_back(entry);
      }
      uint32_t row = static_cast<uint32_t>(key >> 32);
      auto row_at = std::lower_bound(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(old_rows), row,
                                     [](const RowInfo& r, uint32_t n) { return r.last < n; });
      bool row_known = row_at != rows.begin() + static_cast<ptrdiff_t>(old_rows) && row_at->first <= row;
      if (!row_known && (rows.size() == old_rows || rows.back().last != row))
        rows.push_back(RowInfo{row, row, false});
    }
    std::inplace_merge(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(old_cells), cells.end(),
                       [](const CellEntry& a, const CellEntry& b) { return key_of(a) < key_of(b); });
    std::inplace_merge(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(old_rows), rows.end(),
                       [](const RowInfo& a, const RowInfo& b) { return a.first < b.first; });
  }
  join_touching_rows(rows);

  if (cells.size() > UINT32_MAX) return malformed(sheet.name, "more than 4294967295 cells");
  sheet.cell_rows.clear();
  for (size_t i = 0; i < cells.size(); ++i) {
    if (sheet.cell_rows.empty() || sheet.cell_rows.back().row != cells[i].row)
      sheet.cell_rows.push_back(CellRow{cells[i].row, static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
    sheet.cell_rows.back().end = static_cast<uint32_t>(i + 1);
  }
  return std::nullopt;
}

}  // namespace gridspill
