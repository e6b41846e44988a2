// The walk itself: the tokenizer-driven loop over a worksheet part's elements,
// its rows and cells (the common shapes taken in place), and the part's end.
// Included by sheet_reader.cpp alone (see sheet_walk.h).
#pragma once

#include <string>

#include "text/decimal.h"
#include "workbook/reference.h"
#include "workbook/sheet_walk.h"

namespace gridspill {

namespace {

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

std::optional<ReaderError> SheetReader::run() {
  if (piece_ != nullptr && piece_->source)
    part_.open_source(piece_->source, part_name_, piece_->source_size);
  else if (piece_ != nullptr)
    part_.open_text(piece_->text, part_name_);
  else if (std::optional<ReaderError> failure = part_.open(context_.archive, part_name_, spacing_))
    return failure;
  if (spacing_ > 0) resume_next_ = 0;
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
        if (!empty && xml.depth() <= kPieceDepth) ++opens_[xml.depth()];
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
  if (xml.offset() >= resume_next_) note_row_start(xml.offset(), xml.depth() - (empty ? 0 : 1));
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
  if (xml.position() >= resume_next_) note_row_start(xml.position(), xml.depth());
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

std::optional<ReaderError> SheetReader::at_end() {
  if (std::optional<ReaderError> failure = part_.entry_failure()) return failure;
  if (measure_) measure_last();
  if (resume_next_ != UINT64_MAX) links_.measure.points = part_.take_points(links_.measure.marks);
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
  if (!between_units(depth) || names_.depth() != depth) return unjoinable();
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

}  // namespace gridspill
