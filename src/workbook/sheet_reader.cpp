// The sheet reader: the tokenizer-driven reading of a worksheet part into its
// SheetData (rows, cells and their contents, column records, merged areas,
// hyperlinks), with the common row and cell shapes taken in place.
#include "workbook/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_set>

#include "workbook/cell_text.h"
#include "workbook/common_shape.h"
#include "workbook/names.h"
#include "workbook/parts.h"
#include "workbook/reference.h"
#include "workbook/rich_text.h"
#include "workbook/sheet_pieces.h"
#include "workbook/text_check.h"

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

// What is done with the text of a v: gathered whole for a value that counts
// by its text; only checked, in pieces, for one that counts for nothing or,
// in a boolean cell, only by being "1".
enum class Collect : uint8_t { None, Value, Check, Boolean };

constexpr uint32_t kMaxColumn = (1u << 27) - 1;  // the width of CellEntry::column
constexpr uint32_t kMaxLinkColumn = 18278;       // ZZZ, the last column a reference can name

uint64_t position_key(uint32_t row, uint32_t column) { return (uint64_t{row} << 32) | column; }

// Shared string indexes a measure follows while the table is being read: at
// most 32 MiB of highest rows and columns, where the table itself would
// hold more; a sheet naming a higher one is not measured.
constexpr uint32_t kMeasuredIndexes = uint32_t{1} << 22;

// Thrown by a second reading's window that ends it (Window::full gave false),
// caught by read_sheet_window.
struct WindowClosed {};

// Thrown by a kept sheet's reading past SheetContext::keep_at_most, caught
// by read_sheet_part.
struct OverBudget {};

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
  SheetReader(const SheetContext& context, std::string_view part, SheetData& sheet, SheetLinks& links,
              SheetPiece* piece = nullptr)
      : context_(context),
        part_name_(part),
        sheet_(sheet),
        links_(links),
        piece_(piece),
        kinds_(context.shared_kinds) {}

  std::optional<ReaderError> run();

 private:
  std::optional<ReaderError> start_element(std::string_view name, bool empty);
  std::optional<ReaderError> end_element(std::string_view name);
  std::optional<ReaderError> start_row(bool empty);
  std::optional<ReaderError> add_row(const RowAttributes& attributes, bool empty);
  bool read_common_row(std::optional<ReaderError>& failure);
  std::optional<ReaderError> start_cell(bool empty);
  std::optional<ReaderError> add_cell(const CellAttributes& attributes, bool empty);
  [[gnu::always_inline]] bool add_common_cell(const CellAttributes& attributes);
  bool read_common_cell(std::optional<ReaderError>& failure);
  // Inside a v being collected or an is being gathered.
  bool text_open() const { return collect_ != Collect::None || inline_string_.active(); }
  void start_value();
  std::optional<ReaderError> end_value(std::string_view raw, bool preserved);
  std::optional<ReaderError> end_checked_value();
  std::optional<ReaderError> end_other_value(std::string_view raw, bool preserved);
  std::optional<ReaderError> end_common_inline(std::string_view raw);
  bool end_digits_value(std::string_view raw) { return end_digits_value<false>(raw); }
  template <bool kNegative>
  bool end_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_negative_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_long_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_rounded_value(std::string_view raw, bool point_last);
  [[gnu::always_inline]] inline bool store_digits(uint64_t mantissa, size_t decimals, bool negative = false);
  std::optional<ReaderError> end_inline();
  std::optional<ReaderError> add_column();
  std::optional<ReaderError> add_merged_area();
  std::optional<ReaderError> add_hyperlink();
  std::optional<ReaderError> check_links();
  std::optional<ReaderError> at_end();
  std::optional<ReaderError> end_piece();
  std::optional<ReaderError> unjoinable() { return stop("a piece that cannot be joined"); }

  std::optional<ReaderError> check_style(std::string_view value);
  std::optional<ReaderError> check_utf8();
  bool add_text(std::string_view text, TextRef& ref);
  void defer_shared(CellEntry& entry, uint32_t index);
  void grow_cells(uint32_t row);
  void measure_cell(uint32_t row, uint32_t column);
  void measure_last();
  void take_kinds();
  void cover_column(uint32_t column);

  CellEntry& cell() { return sheet_.cells.back(); }

  // The one place a cell is added: blank, at its position; its value follows.
  CellEntry& place_cell(uint32_t row, uint32_t column) {
    TrivialArray<CellEntry>& cells = sheet_.cells;
    if (check_only_) {  // one cell at a time: the one being read
      if (measure_) measure_cell(row, column);
      cells.clear();
      ++links_.checked_cells;
    }
    if (cells.size() >= backed_end_) grow_cells(row);
    CellEntry entry;  // built whole, then stored at once
    entry.row = row;
    entry.column = column;
    entry.column_absolute = 0;
    entry.row_absolute = 0;
    entry.set_blank();
    return cells.emplace_back(entry);
  }

  const SheetContext& context_;
  const bool check_only_ = context_.check_only;
  const bool measure_ = context_.check_only && context_.measure;
  // A second reading keeps no records either: the first one's are the view's.
  const bool keep_records_ = (!context_.check_only && context_.window == nullptr) || context_.measure;
  Window* const window_ = context_.window;
  std::string_view part_name_;
  SheetData& sheet_;
  SheetLinks& links_;
  SheetPiece* piece_;  // null when reading the whole part
  // The shared kinds, once known (SheetContext::shared_kinds); null while
  // shared-string cells are deferred.
  const std::vector<StoredKind>* kinds_;
  // Where the start tags of the open elements begin, by depth, in a piece.
  static constexpr size_t kPieceDepth = 4;
  size_t tag_starts_[kPieceDepth] = {};
  PartStream part_;
  NameResolver names_{Namespace::SpreadsheetMain};

  // Where the pass stands.
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_cols_ = false;
  bool in_merge_cells_ = false;
  bool have_row_ = false;  // a row element was seen: previous_row_ holds its number
  uint32_t previous_row_ = 0;
  uint32_t row_number_ = 0;     // of the row element the cells are in
  uint32_t last_column_ = 0;    // of the previous c of that row element
  ExpectedReference expected_;  // the r of the next cell, most likely
  // The cells up to here have room backed by memory (grow_cells); at most the capacity.
  size_t backed_end_ = 0;
  CellType type_ = CellType::Unknown;

  // Character data of a v being gathered, raw, and its rewriting; or the
  // checks of one passed over, and a boolean's value.
  Collect collect_ = Collect::None;
  bool preserve_ = false;  // the v is marked xml:space="preserve" in a text-result cell
  std::string raw_;
  std::string scratch_;
  TextCheck check_;
  BooleanText boolean_;

  // The text of an inline string, active inside `is`.
  RichTextCollector inline_string_{RichTextCollector::Space::TrimUnlessPreserved, "the texts exceed 4 GiB"};

  // Columns that a record covers, for hyperlinks; rebuilt after the records change.
  std::vector<bool> covered_;
  bool covered_valid_ = false;

  std::vector<std::string> link_ids_;  // r:id of this part's hyperlinks
  std::string upper_;
};

std::optional<ReaderError> SheetReader::run() {
  if (piece_ != nullptr)
    part_.open_text(piece_->text, part_name_);
  else if (std::optional<ReaderError> failure = part_.open(context_.archive, part_name_))
    return failure;
  if (sheet_.cells.empty() && piece_ == nullptr && !check_only_ && window_ == nullptr) {
    // Room for the cells a part of this size is likely to hold, so that they
    // are seldom copied as they grow; capacity never touched costs address
    // space only. Bounded: the declared size is not to be trusted.
    sheet_.cells.reserve(std::min<uint64_t>(part_.declared_size() / 24, uint64_t{1} << 22));
  }
  backed_end_ = sheet_.cells.size();  // the first cell asks for backed room
  take_kinds();
  XmlReader& xml = part_.xml();
  const bool common_shapes = context_.common_shapes;
  // Cells are read in place only outside a v or an is that a cell left open:
  // the text of the cells that follow belongs to it then, as the tokenizer's
  // reading gives it. Decided after each element the tokenizer reads, the
  // only ones that open or close those.
  bool common_cells = common_shapes && !text_open();
  for (;;) {
    if (!in_cell_ && common_shapes) {
      std::optional<ReaderError> failure;
      if (in_row_ && common_cells)
        while (read_common_cell(failure))
          if (failure) return failure;
      if (read_common_row(failure)) {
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
        if (piece_ != nullptr && !empty && names_.depth() <= kPieceDepth)
          tag_starts_[names_.depth() - 1] = xml.offset();
        if (std::optional<ReaderError> failure = start_element(names_.local(xml.name()), empty))
          return failure;
        if (empty) names_.leave();
        common_cells = common_shapes && !text_open();
        break;
      }
      case XmlToken::EndTag:
        if (std::optional<ReaderError> failure = end_element(names_.local(xml.name()))) return failure;
        names_.leave();
        common_cells = common_shapes && !text_open();
        break;
      case XmlToken::Text:
        if (collect_ == Collect::Value) {
          raw_.append(xml.text());
        } else if (collect_ != Collect::None) {
          check_.feed(xml.text());
          if (collect_ == Collect::Boolean) boolean_.feed(xml.text());
        } else if (inline_string_.gathering()) {
          inline_string_.text(xml.text());
        }
        break;
      case XmlToken::CData:
        break;  // contributes nothing
      case XmlToken::Malformed:
        return part_.malformed_failure();
      case XmlToken::End:
        return piece_ == nullptr ? at_end() : end_piece();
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
          if (in_cell_ && !empty) start_value();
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
      if (name == "is" && in_cell_ && !empty) {
        // Only an inline string's is counts; any other is only checked.
        if (type_ == CellType::Inline)
          inline_string_.begin(sheet_.text, names_.depth(), UINT32_MAX - links_.checked_text);
        else
          inline_string_.begin_unkept(names_.depth());
      }
      return std::nullopt;
    case 3:
      if (name == "row") return start_row(empty);
      if (name == "col" && in_cols_) return add_column();
      return std::nullopt;
    case 4:
      if (name == "cols" && !empty) {
        if (piece_ != nullptr && !piece_->first && !piece_->last) return unjoinable();
        in_cols_ = true;
        sheet_.columns.clear();  // the last cols element counts
        covered_valid_ = false;
      }
      return std::nullopt;
    case 9:
      if (name == "mergeCell" && in_merge_cells_) return add_merged_area();
      if (name == "hyperlink") {
        if (piece_ != nullptr && !piece_->last) return unjoinable();
        return add_hyperlink();
      }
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
          if (collect_ != Collect::None) return end_checked_value();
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
  RowAttributes found;
  if (const XmlAttribute* r = xml.attribute("r")) found.r = r->value, found.has_r = true;
  if (const XmlAttribute* s = xml.attribute("s")) found.s = s->value, found.has_s = true;
  if (const XmlAttribute* hidden = xml.attribute("hidden"))
    found.hidden = hidden->value, found.has_hidden = true;
  return add_row(found, empty);
}

// A row start tag of the common shape, or a row's end tag, read in place.
bool SheetReader::read_common_row(std::optional<ReaderError>& failure) {
  XmlReader& xml = part_.xml();
  std::string_view rest = xml.buffered();
  if (rest.starts_with("</row>") && xml.depth() > 0 && xml.innermost_open() == "row") {
    xml.skip_end_tag(6);  // the end of a row, read as end_element reads it
    names_.leave();
    in_row_ = false;
    return true;
  }
  CommonRow row;
  if (!scan_common_row(rest, row)) return false;
  if (row.empty) {
    xml.skip(row.length);
  } else {
    xml.skip_start_tag(row.length, rest.substr(1, 3));
    names_.enter_without_declarations();
  }
  if (std::optional<ReaderError> refused = add_row(row.attributes, row.empty)) failure = std::move(refused);
  return true;
}

std::optional<ReaderError> SheetReader::add_row(const RowAttributes& found, bool empty) {
  uint32_t number;
  if (found.has_r) {
    std::optional<uint32_t> value = parse_u32(found.r);
    if (!value)
      return malformed(part_name_,
                       "row number \"" + std::string(found.r) + "\" is not an unsigned 32-bit number");
    number = *value;
  } else if (!have_row_) {
    if (piece_ != nullptr && !piece_->first) return unjoinable();  // numbered from the piece before
    number = 1;
  } else if (previous_row_ == UINT32_MAX) {
    return malformed(part_name_, "a row without a number follows row 4294967295");
  } else {
    number = previous_row_ + 1;
  }
  have_row_ = true;
  previous_row_ = number;
  if (found.has_s)
    if (std::optional<ReaderError> failure = check_style(found.s)) return failure;
  if (keep_records_) add_row_record(sheet_.rows, number, found.has_hidden && is_flag_set(found.hidden));
  if (!empty) {
    in_row_ = true;
    row_number_ = number;
    last_column_ = 0;
    expected_.expect(1, number);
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
        if (!found.has_r) found.r = attribute.value, found.has_r = true;
        break;
      case 't':
        if (!found.has_t) found.t = attribute.value, found.has_t = true;
        break;
      case 's':
        if (!found.has_s) found.s = attribute.value, found.has_s = true;
        break;
      default:
        break;
    }
  }
  if (high)
    if (std::optional<ReaderError> failure = check_utf8()) return failure;
  return add_cell(found, empty);
}

// A cell of the common shape, read in place: the tokenizer is not asked for
// its elements. Returns whether it read a cell (`failure` then says whether
// the cell was refused).
bool SheetReader::read_common_cell(std::optional<ReaderError>& failure) {
  XmlReader& xml = part_.xml();
  CommonCell cell;
  if (!scan_common_cell(xml.buffered(), cell)) return false;
  xml.skip(cell.length);
  if (cell.body == CommonBody::None) {
    if (!add_common_cell(cell.attributes))
      if (std::optional<ReaderError> refused = add_cell(cell.attributes, true)) failure = std::move(refused);
    return true;
  }
  if (!add_common_cell(cell.attributes)) {
    if (std::optional<ReaderError> refused = add_cell(cell.attributes, false)) {
      failure = std::move(refused);
      return true;
    }
    in_cell_ = false;
  }
  std::string_view raw = cell.raw;
  if (cell.body == CommonBody::InlineText) {
    if (std::optional<ReaderError> refused = end_common_inline(raw)) failure = std::move(refused);
    return true;
  }
  // The common values go without an optional error to build and test.
  if ((type_ == CellType::Classified || type_ == CellType::Shared) && end_digits_value(raw)) return true;
  if (std::optional<ReaderError> refused = end_other_value(raw, false)) failure = std::move(refused);
  return true;
}

// add_cell for the usual cell, read where nothing can be refused: a plain
// reference, a style of digits naming a format, a known type. False, with
// nothing in the view changed, for any other; add_cell then reads it.
// Leaves in_cell_.
inline bool SheetReader::add_common_cell(const CellAttributes& found) {
  uint32_t column, row;
  if (!found.has_r) return false;
  if (!expected_.take(found.r, column, row)) {
    if (!parse_plain_reference(found.r, column, row)) return false;
    expected_.expect(column + 1, row);
  }
  if (found.has_s) {
    std::string_view s = found.s;
    uint64_t style;
    if (s.size() == 1 && static_cast<unsigned char>(s[0] - '0') < 10)
      style = static_cast<uint64_t>(s[0] - '0');  // the usual one digit, without the loop
    else if (s.empty() || read_decimal(s, UINT64_MAX, style) != s.size())
      return false;
    if (style >= context_.style_count) return false;
  }
  if (!found.has_t)
    type_ = CellType::Classified;
  else if (found.t.size() == 1 && found.t[0] == 's')
    type_ = CellType::Shared;  // the usual type, without a call
  else
    type_ = cell_type(found.t);
  last_column_ = column;
  place_cell(row, column);
  return true;
}

// <is><t>raw</t></is> read whole: what its t, then its is, make of the cell.
std::optional<ReaderError> SheetReader::end_common_inline(std::string_view raw) {
  const char* defect = nullptr;
  std::optional<std::string_view> value = character_data(trim_xml_space(raw), true, scratch_, defect);
  if (!value) return malformed(part_name_, defect);
  if (type_ != CellType::Inline) return std::nullopt;  // an is in a cell of another type changes nothing
  CellEntry& entry = cell();
  TextRef text;
  if (!add_text(*value, text)) return malformed(part_name_, "the texts exceed 4 GiB");
  entry.set_text(text);
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::add_cell(const CellAttributes& found, bool empty) {
  uint32_t row, column;
  bool column_absolute = false, row_absolute = false;
  if (found.has_r && parse_plain_reference(found.r, column, row)) {
    last_column_ = column;
  } else if (found.has_r) {
    Coordinate coordinate = parse_coordinate(found.r);
    if (!coordinate.column || !coordinate.row)
      return malformed(part_name_, "cell reference \"" + std::string(found.r) + "\" names no column and row");
    row = *coordinate.row;
    column = *coordinate.column;
    column_absolute = coordinate.column_absolute;
    row_absolute = coordinate.row_absolute;
    last_column_ = column;
  } else {
    // Without a reference a cell follows the previous one of its row element.
    if (last_column_ == kMaxColumn) return malformed(part_name_, "a row holds more cells than columns");
    row = row_number_;
    column = ++last_column_;
  }
  if (found.has_s) {
    std::optional<uint64_t> style = parse_unsigned(found.s, UINT64_MAX);
    if (!style || *style >= context_.style_count) return check_style(found.s);
  }
  CellEntry& entry = place_cell(row, column);
  entry.column_absolute = column_absolute;
  entry.row_absolute = row_absolute;
  if (!empty) {
    in_cell_ = true;
    type_ = cell_type(found.has_t ? found.t : std::string_view());
  }
  return std::nullopt;
}

// Room for the next cells, backed by memory 2 MiB at a time in one call
// instead of a page fault every 256 cells: converting 10M cells on one thread,
// 46,839 page faults became 7,773 and the system time 0.175 s to 0.130 s (medians
// of 20 runs).
void SheetReader::grow_cells(uint32_t row) {
  TrivialArray<CellEntry>& cells = sheet_.cells;
  if (window_ != nullptr) {
    // Rows complete once a cell of a later row comes; not inside a text
    // being gathered into the sheet's texts.
    if (cells.size() >= window_->cells && row > cells.back().row && !text_open()) {
      if (!window_->full(sheet_, cells.back().row)) throw WindowClosed{};
      cells.clear();
      sheet_.text.clear();
      sheet_.cell_rows.clear();
    }
    if (cells.size() == cells.capacity()) cells.reserve(cells.size() + cells.size() / 2 + 16);
    backed_end_ =
        cells.size() < window_->cells ? std::min(cells.capacity(), window_->cells) : cells.size() + 1;
    return;
  }
  if (cells.size() == cells.capacity())
    cells.reserve(cells_to_reserve(cells.size(), part_.xml().offset(), part_.declared_size()));
  if (piece_ != nullptr) {
    backed_end_ = cells.capacity();  // a piece's cells are kept from piece to piece, backed already
    return;
  }
  if (cells.size() * sizeof(CellEntry) + sheet_.text.size() > context_.keep_at_most) throw OverBudget{};
  constexpr size_t kBackedStep = (size_t{2} << 20) / sizeof(CellEntry);
  backed_end_ = std::min(cells.capacity(), cells.size() + kBackedStep);
  cells.populate(backed_end_ - cells.size());
  take_kinds();  // looked for at every step of backed room
}

// The kinds, if they came meanwhile, for the cells from the next one on; a
// whole reading only (a piece's cells take theirs when joined). Once taken
// they stay, in the later parts of the sheet too.
void SheetReader::take_kinds() {
  if (kinds_ != nullptr || piece_ != nullptr) return;
  kinds_ = late_kinds(context_);
  if (kinds_ != nullptr && links_.kinds_from == SIZE_MAX) links_.kinds_from = sheet_.cells.size();
}

// The cell read last, final once the next one comes or the part ends, in a
// measured sheet: whether its text counts for the extent. Then whether the
// next cell, at (row, column), comes after it.
void SheetReader::measure_cell(uint32_t row, uint32_t column) {
  measure_last();
  SheetMeasure& measure = links_.measure;
  const uint64_t key = position_key(row, column);
  if (key <= measure.last_key)
    measure.ordered = false;  // every column is at least 1: the first key is above 0
  measure.last_key = key;
}

void SheetReader::measure_last() {
  if (sheet_.cells.empty()) return;
  const CellEntry& cell = sheet_.cells.back();
  SheetMeasure& measure = links_.measure;
  if (kinds_ == nullptr && cell.stored() == StoredKind::SharedPlain) {
    // Its entry's text is not known yet: counted by its index, later.
    const uint32_t index = cell.value.shared;
    if (index >= kMeasuredIndexes) {
      measure.ordered = false;
      return;
    }
    if (index >= measure.shared_columns.size()) {
      const size_t size =
          std::min<size_t>(kMeasuredIndexes, std::max<size_t>(index + 1, 2 * measure.shared_columns.size()));
      measure.shared_rows.resize(size, 0);
      measure.shared_columns.resize(size, 0);
    }
    measure.shared_rows[index] = std::max(measure.shared_rows[index], cell.row);
    measure.shared_columns[index] = std::max<uint32_t>(measure.shared_columns[index], cell.column);
    return;
  }
  if (has_empty_value(*context_.shared_strings, cell)) return;
  measure.last_row = std::max(measure.last_row, cell.row);
  measure.last_column = std::max<uint32_t>(measure.last_column, cell.column);
}

// Without the shared kinds: the index kept, its kind given by resolve_shared_kinds.
void SheetReader::defer_shared(CellEntry& entry, uint32_t index) {
  if (entry.stored() == StoredKind::SharedPlain) links_.shared_repeated = true;  // an earlier v of this cell
  entry.set_shared(StoredKind::SharedPlain, index);
  links_.shared_limit = std::max<uint64_t>(links_.shared_limit, uint64_t{index} + 1);
}

bool SheetReader::add_text(std::string_view text, TextRef& ref) {
  // Offsets are 32 bits: a sheet's texts are limited to 4 GiB.
  if (links_.checked_text + sheet_.text.size() + text.size() > UINT32_MAX) return false;
  if (check_only_) {  // counted, not kept
    links_.checked_text += text.size();
    ref = TextRef{0, static_cast<uint32_t>(text.size())};
    return true;
  }
  ref.offset = static_cast<uint32_t>(sheet_.text.size());
  ref.length = static_cast<uint32_t>(text.size());
  sheet_.text.append(text);
  return true;
}

// A value of digits, with one point and perhaps a minus sign in a number,
// read in one pass: most values are such. The result is what the general
// path gives (an exact mantissa divided by an exact power of ten rounds once,
// correctly; up to 14 digits the digits themselves are kept, set_decimal).
// False, with nothing changed, for any other value. Measured: 13% fewer
// cycles for the read of a 10M-cell sheet.
// REQUIRES: 8 readable bytes after `raw` (scan_common_digits reads ahead).
template <bool kNegative>
bool SheetReader::end_digits_value(std::string_view raw) {
  const size_t size = raw.size();
  if (size > 17) return end_long_digits_value(raw);
  // Values of up to 17 bytes, most of all, eight bytes at a time: 16 bytes,
  // then a last one. Measured on reading 200k cells of the mixed columns:
  // 8% fewer branches mispredicted than a loop per byte, as many instructions.
  const bool classified = type_ == CellType::Classified;
  // A number's minus sign: the digits after it, negated. Looked for only
  // once the digits have failed, so that the others pay nothing for it.
  const std::string_view digits = kNegative ? raw.substr(1) : raw;
  uint64_t mantissa;
  size_t point;
  if (!scan_common_digits(digits.substr(0, 16), classified, mantissa, point)) {
    if constexpr (!kNegative) {
      if (classified && size > 1 && raw[0] == '-') return end_negative_digits_value(raw);
    }
    return false;
  }
  if (digits.size() == 17) {
    unsigned digit = static_cast<unsigned char>(digits[16]) - unsigned{'0'};
    if (digit <= 9)
      mantissa = mantissa * 10 + digit;
    else if (digits[16] == '.' && classified && point == std::string_view::npos)
      point = 16;
    else
      return false;
  }
  if (classified && mantissa > (uint64_t{1} << 53)) return end_rounded_value(raw, point == digits.size() - 1);
  return store_digits(mantissa, point == std::string_view::npos ? 0 : digits.size() - point - 1, kNegative);
}

bool SheetReader::end_negative_digits_value(std::string_view raw) { return end_digits_value<true>(raw); }

// A value of digits longer than 17 bytes, perhaps after a minus sign:
// checked, then read as the number grammar reads it.
bool SheetReader::end_long_digits_value(std::string_view raw) {
  if (raw.size() > 40 || type_ != CellType::Classified) return false;
  const char* first = raw.data() + (raw[0] == '-' ? 1 : 0);
  const char* point = nullptr;
  for (const char* p = first; p < raw.data() + raw.size(); ++p) {
    if (static_cast<unsigned char>(*p - '0') <= 9) continue;
    if (*p != '.' || point != nullptr || p == first) return false;
    point = p;
  }
  return end_rounded_value(raw, point == raw.data() + raw.size() - 1);
}

// Too many digits for exact math: from_chars rounds correctly as the general
// path does, without its classifying. Measured: 3% fewer cycles reading a
// sheet with a 17-digit decimal in one cell of ten. A point at the end is
// left to the general path.
bool SheetReader::end_rounded_value(std::string_view raw, bool point_last) {
  if (point_last) return false;
  double value;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return false;
  cell().set_number(value);
  return true;
}

// The content of digits read whole: `mantissa` with `decimals` of its digits
// after a point, negated when `negative` (a number's only); for a number the
// mantissa is at most 2^53.
bool SheetReader::store_digits(uint64_t mantissa, size_t decimals, bool negative) {
  CellEntry& entry = cell();
  if (type_ == CellType::Classified) {
    if (mantissa < CellEntry::kDecimalLimit && decimals < 16) {
      while (decimals > 0 && mantissa % 10 == 0) mantissa /= 10, --decimals;  // "2.50" is written 2.5
      entry.set_decimal(mantissa, static_cast<uint32_t>(decimals), negative);
      return true;
    }
    const double magnitude = static_cast<double>(mantissa) / CellEntry::kPowersOfTen[decimals];
    entry.set_number(negative ? -magnitude : magnitude);
    return true;
  }
  // Shared: an index naming an entry; anything else is refused by the general path.
  if (kinds_ == nullptr) {
    if (mantissa > UINT32_MAX) return false;
    defer_shared(entry, static_cast<uint32_t>(mantissa));
    return true;
  }
  const std::vector<StoredKind>& kinds = *kinds_;
  if (mantissa >= kinds.size()) return false;
  StoredKind kind = kinds[mantissa];
  if (kind != StoredKind::Blank)
    entry.set_shared(kind, static_cast<uint32_t>(mantissa));  // else neither text nor runs: the content stays
  return true;
}

// The start of a v: whether its text counts is decided here, by the cell's
// type, so that a text that cannot count is never held.
void SheetReader::start_value() {
  switch (type_) {
    case CellType::Classified:
    case CellType::Shared:
    case CellType::Text:
      collect_ = Collect::Value;
      // Only a text result keeps the white space its mark asks for.
      preserve_ = type_ == CellType::Text && preserves_space(part_.xml().attributes());
      raw_.clear();
      return;
    case CellType::Boolean:
      collect_ = Collect::Boolean;
      boolean_.reset();
      break;
    case CellType::Inline:
    case CellType::Unknown:
      collect_ = Collect::Check;
      break;
  }
  check_.reset();
}

// The end of a v whose text was only checked: its defect, else a boolean's value.
std::optional<ReaderError> SheetReader::end_checked_value() {
  const Collect collect = collect_;
  collect_ = Collect::None;
  if (const char* defect = check_.finish()) return malformed(part_name_, defect);
  if (collect == Collect::Boolean) cell().set_boolean(boolean_.is_one());
  return std::nullopt;
}

// `preserved`: a v of a text-result cell marked xml:space="preserve", whose
// white space is kept; every other value is trimmed.
std::optional<ReaderError> SheetReader::end_value(std::string_view raw, bool preserved) {
  collect_ = Collect::None;
  preserve_ = false;
  // Without the common shapes the general path reads digits too, so that a
  // comparison of the two readings covers end_digits_value as well.
  if ((type_ == CellType::Classified || type_ == CellType::Shared) && raw.size() <= 40 &&
      context_.common_shapes) {
    char padded[48] = {};  // the bytes end_digits_value reads past the value
    std::memcpy(padded, raw.data(), raw.size());
    if (end_digits_value(std::string_view(padded, raw.size()))) return std::nullopt;
  }
  return end_other_value(raw, preserved);
}

// end_value for a value that end_digits_value did not take.
std::optional<ReaderError> SheetReader::end_other_value(std::string_view raw, bool preserved) {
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
          entry.set_number(content.number);
          break;
        case CellKind::Boolean:
          entry.set_boolean(content.boolean);
          break;
        case CellKind::ErrorValue:
          entry.set_error(content.error);
          break;
        case CellKind::Plain: {
          TextRef text;
          if (!add_text(content.text, text)) return malformed(part_name_, "the texts exceed 4 GiB");
          entry.set_text(text);
          break;
        }
        default:
          entry.set_blank();
          break;
      }
      return std::nullopt;
    }
    case CellType::Shared: {
      std::optional<uint64_t> index = parse_unsigned(*value, UINT32_MAX);
      if (kinds_ == nullptr) {
        if (index) {
          defer_shared(entry, static_cast<uint32_t>(*index));
          return std::nullopt;
        }
        // The sheet fails here whatever the table holds; the read with the
        // kinds gives the message, which counts the entries.
        links_.shared_limit = UINT64_MAX;
        return malformed(part_name_, "shared string index \"" + std::string(*value) + "\" names no entry");
      }
      const std::vector<StoredKind>& kinds = *kinds_;
      if (!index || *index >= kinds.size()) {
        const std::string_view part = context_.shared_strings_part;
        return malformed(part_name_,
                         "shared string index \"" + std::string(*value) + "\" names no entry (" +
                             (part.empty() ? std::string("the workbook has no shared strings part")
                                           : std::to_string(kinds.size()) + " in " + std::string(part)) +
                             ")");
      }
      StoredKind kind = kinds[*index];
      if (kind == StoredKind::Blank) return std::nullopt;  // neither text nor runs: the content stays
      entry.set_shared(kind, static_cast<uint32_t>(*index));
      return std::nullopt;
    }
    case CellType::Text: {
      TextRef text;
      if (!add_text(*value, text)) return malformed(part_name_, "the texts exceed 4 GiB");
      entry.set_text(text);
      return std::nullopt;
    }
    case CellType::Boolean:
      entry.set_boolean(*value == "1");
      return std::nullopt;
    case CellType::Inline:
    case CellType::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::end_inline() {
  if (type_ != CellType::Inline || !inline_string_.keeping()) {
    inline_string_.discard();  // an is in a cell of another type changes nothing
    return std::nullopt;
  }
  // The plain text followed by the runs, empty without either.
  RichString string = inline_string_.finish();
  CellEntry& entry = cell();
  entry.set_text(TextRef{static_cast<uint32_t>(string.offset), string.length});
  if (check_only_) {  // counted with whatever text a dropped string left, as it would be kept
    links_.checked_text += sheet_.text.size();
    sheet_.text.clear();
  }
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
  if (*last >= *first && keep_records_) {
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
  if (keep_records_) sheet_.merged.push_back(*area);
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
  if ((check_only_ && !measure_) || window_ != nullptr) {  // what it adds to the view is not kept
    ++links_.checked_cells;
    return std::nullopt;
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
  if (measure_) measure_last();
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

// The end of a piece's text: joinable when the next piece, opening the same
// elements with the same start tags, reads on as this reader would.
std::optional<ReaderError> SheetReader::end_piece() {
  if (piece_->last) return at_end();
  const XmlReader& xml = part_.xml();
  const size_t depth = xml.depth();
  if (in_row_ || in_cell_ || in_cols_ || in_merge_cells_ || collect_ != Collect::None ||
      inline_string_.active() || depth == 0 || depth > kPieceDepth || names_.depth() != depth)
    return unjoinable();
  std::string_view text = piece_->text;
  if (piece_->first) {
    for (size_t i = 0; i < depth; ++i) {
      // The tag was read as well-formed: its first '>' outside quotes ends it.
      size_t at = tag_starts_[i];
      char quote = 0;
      size_t end = at;
      for (; end < text.size(); ++end) {
        char c = text[end];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end == text.size()) return unjoinable();
      piece_->open_tags.append(text.substr(at, end + 1 - at));
    }
    piece_->open_depth = depth;
  } else {
    if (depth != piece_->prefix_depth) return unjoinable();
    for (size_t i = 0; i < depth; ++i)
      if (tag_starts_[i] >= piece_->prefix) return unjoinable();  // closed and opened again
  }
  piece_->joinable = true;
  return std::nullopt;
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
  if (worth_pieces(context, part, sheet, links)) {
    const bool read = read_sheet_in_pieces(context, part, sheet, links);
    if (read || links.over_budget) return std::nullopt;
    std::string name = std::move(sheet.name);
    sheet = SheetData{};
    sheet.name = std::move(name);
    links = SheetLinks{};
  }
  links.indexed = false;
  try {
    SheetReader reader(context, part, sheet, links);
    return reader.run();
  } catch (const OverBudget&) {
    links.over_budget = true;
    return std::nullopt;
  }
}

std::optional<ReaderError> read_sheet_window(const SheetContext& context, std::string_view part,
                                             SheetData& sheet, SheetLinks& links) {
  try {
    SheetReader reader(context, part, sheet, links);
    if (std::optional<ReaderError> failure = reader.run()) return failure;
  } catch (const WindowClosed&) {
    return std::nullopt;
  }
  if (!sheet.cells.empty()) (void)context.window->full(sheet, UINT32_MAX);
  return std::nullopt;
}

std::optional<ReaderError> read_sheet_piece(const SheetContext& context, std::string_view part,
                                            SheetPiece& piece, SheetData& sheet, SheetLinks& links) {
  SheetReader reader(context, part, sheet, links, &piece);
  return reader.run();
}

void resolve_shared_kinds(std::span<CellEntry> cells, const std::vector<StoredKind>& kinds) {
  for (CellEntry& cell : cells) {
    if (cell.stored() != StoredKind::SharedPlain) continue;
    StoredKind kind = kinds[cell.value.shared];
    if (kind == StoredKind::Blank)
      cell.set_blank();
    else if (kind != StoredKind::SharedPlain)  // unchanged cells are not written: most lines stay clean
      cell.set_shared(kind, cell.value.shared);
  }
}

void take_late_kinds(const SheetContext& context, SheetData& sheet, SheetLinks& links) {
  if (links.kinds_from == 0) return;
  const std::vector<StoredKind>* kinds = late_kinds(context);
  if (kinds == nullptr || links.shared_limit > kinds->size()) return;
  std::span<CellEntry> cells(sheet.cells);
  resolve_shared_kinds(cells.first(std::min(links.kinds_from, cells.size())), *kinds);
  links.kinds_from = 0;
}

}  // namespace gridspill
