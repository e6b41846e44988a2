// The fuzzed paths and the properties checked on them, shared by the libFuzzer
// targets and by the replay of saved crash inputs in the tests. Each check
// returns an empty text, or a description of the property the input broke;
// a crash or a sanitizer report is a failure by itself.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "api/gridspill.h"
#include "arguments/parse.h"
#include "gridspill/field.h"
#include "gridspill/gridspill.h"
#include "gridspill/row_loop.h"
#include "gridspill/rows.h"
#include "gridspill/selection.h"
#include "gridspill/value.h"
#include "platform/processors.h"
#include "stored_zip.h"
#include "text/utf8.h"
#include "workbook/archive.h"
#include "workbook/cell_text.h"
#include "workbook/read_workbook.h"
#include "workbook/reference.h"
#include "workbook/workbook.h"
#include "workbook/xml.h"

namespace gridspill::fuzz {

// Fuzz targets stop at the first broken property, as a crash.
inline void require(const std::string& violation) {
  if (violation.empty()) return;
  std::fprintf(stderr, "property broken: %s\n", violation.c_str());
  std::abort();
}

// ---- The view a successful read gives, walked as the conversion walks it ----

inline std::string walk_view(const Workbook& workbook) {
  ValueBuffer buffer;
  size_t total = 0;
  for (const SheetData& sheet : workbook.sheets) {
    for (const CellEntry& cell : sheet.cells) {
      total += get_value(content_of(workbook, sheet, cell), buffer).size();
      const std::optional<std::string> reference =
          a1_reference(cell.column, cell.row, cell.column_absolute, cell.row_absolute);
      if (!reference) return "a stored cell at column 0";
      if (find_cell(sheet, cell.column, cell.row) != &cell)
        return "find_cell does not give back the stored cell " + *reference;
      // The A1 text of a stored cell reads back as the same position and flags.
      Coordinate back = parse_coordinate(*reference);
      if (back.column != cell.column || back.row != cell.row ||
          back.column_absolute != cell.column_absolute || back.row_absolute != cell.row_absolute)
        return "a1_reference does not read back by the coordinate rule";
    }
    for (const CellRow& row : sheet.cell_rows)
      for (const CellEntry& cell : cells_of_row(sheet, row.row))
        if (cell.row != row.row) return "cells_of_row gives a cell of another row";
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
      const RowInfo& info = sheet.rows[i];
      if (info.first > info.last || (i > 0 && sheet.rows[i - 1].last >= info.first))
        return "row records that are not ascending and disjoint";
      if (find_row(sheet, info.first) != &info || find_row(sheet, info.last) != &info)
        return "find_row does not give back the stored row record";
    }
  }
  return total == SIZE_MAX ? "unreachable" : "";  // keeps the texts' reads from being optimized out
}

// Everything a view holds, as bytes, for comparing two reads.
inline std::string view_bytes(const Workbook& workbook) {
  std::string out;
  auto put = [&out](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
  for (const SheetData& sheet : workbook.sheets) {
    out += "sheet " + sheet.name + "\n";
    for (const CellEntry& cell : sheet.cells) {
      put(cell.row);
      out += std::to_string(cell.column) + "," + std::to_string(cell.column_absolute) +
             std::to_string(cell.row_absolute) + std::to_string(cell.kind) + ",";
      put(cell.value);
    }
    out += "\nrows ";
    for (const CellRow& row : sheet.cell_rows) put(row);
    for (const RowInfo& row : sheet.rows)
      out += std::to_string(row.first) + "-" + std::to_string(row.last) + (row.hidden ? "h " : " ");
    out += "\ncolumns ";
    for (const ColumnInfo& column : sheet.columns)
      out += std::to_string(column.first) + "-" + std::to_string(column.last) + (column.hidden ? "h " : " ");
    out += "\nmerged ";
    for (const MergedArea& area : sheet.merged)
      for (const std::optional<uint32_t>& bound :
           {area.start_column, area.start_row, area.end_column, area.end_row})
        out += bound ? std::to_string(*bound) + " " : "- ";
    out += "\ntext " + sheet.text + "\n";
  }
  const SharedStrings& strings = workbook.shared_strings;
  out += "strings " + strings.text + "\n";
  for (const SharedString& entry : strings.entries) put(entry);  // no padding: every bit is a field
  for (const TextRun& run : strings.runs)
    out += std::to_string(run.offset) + ":" + std::to_string(run.length) + " ";
  return out;
}

// The read with the thread count and the piece size set for it (see
// platform/processors.h), then set back: its failure, or its view as bytes.
inline std::string read_with(std::string_view bytes, unsigned threads, size_t piece, Workbook& workbook,
                             ReadChoices choices = {}) {
  const unsigned threads_before = thread_count();
  const size_t piece_before = test_piece_size();
  set_thread_count(threads);
  set_test_piece_size(piece);
  std::optional<ReaderError> failure = read_workbook_from_memory(bytes, workbook, std::move(choices));
  set_thread_count(threads_before);
  set_test_piece_size(piece_before);
  return failure ? "failed: " + failure->description : view_bytes(workbook);
}

inline std::string read_archive(std::string_view bytes) {
  Workbook workbook;
  if (read_workbook_from_memory(bytes, workbook)) return "";
  return walk_view(workbook);
}

// What separates two views of one workbook, or an empty text when they are
// the same: every shared string (its text, runs and plain text), and every
// sheet's cells (position, flags, resolved content), row records, column
// records and merged areas.
inline std::string view_difference(const Workbook& a, const Workbook& b) {
  const SharedStrings& p = a.shared_strings;
  const SharedStrings& q = b.shared_strings;
  if (p.entries.size() != q.entries.size()) return "a different number of shared strings";
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const SharedString& e = p.entries[i];
    const SharedString& f = q.entries[i];
    const std::span<const TextRun> e_runs = entry_runs(p, i), f_runs = entry_runs(q, i);
    if (entry_text(p, i) != entry_text(q, i) || e_runs.size() != f_runs.size() || e.has_plain != f.has_plain)
      return "shared string " + std::to_string(i) + " differs";
    for (size_t r = 0; r < e_runs.size(); ++r)
      if (e_runs[r].offset != f_runs[r].offset || e_runs[r].length != f_runs[r].length)
        return "shared string " + std::to_string(i) + " differs in its runs";
  }
  if (a.sheets.size() != b.sheets.size()) return "a different number of sheets";
  ValueBuffer buffer_a, buffer_b;
  for (size_t s = 0; s < a.sheets.size(); ++s) {
    const SheetData& x = a.sheets[s];
    const SheetData& y = b.sheets[s];
    const std::string where = "sheet " + std::to_string(s) + ": ";
    if (x.name != y.name) return where + "different names";
    if (x.cells.size() != y.cells.size()) return where + "a different number of cells";
    for (size_t i = 0; i < x.cells.size(); ++i) {
      const CellEntry& c = x.cells[i];
      const CellEntry& d = y.cells[i];
      if (c.row != d.row || c.column != d.column || c.column_absolute != d.column_absolute ||
          c.row_absolute != d.row_absolute || c.stored() != d.stored())
        return where + "cell " + std::to_string(i) + " differs in position, flags or kind";
      const CellContent e = content_of(a, x, c), f = content_of(b, y, d);
      if (e.kind != f.kind || get_value(e, buffer_a) != get_value(f, buffer_b) ||
          e.runs.size() != f.runs.size())
        return where + "cell " + std::to_string(i) + " differs in content";
      for (size_t r = 0; r < e.runs.size(); ++r)
        if (run_text(e, e.runs[r]) != run_text(f, f.runs[r]))
          return where + "cell " + std::to_string(i) + " differs in its runs";
    }
    if (x.cell_rows.size() != y.cell_rows.size()) return where + "a different number of cell rows";
    if (x.rows.size() != y.rows.size()) return where + "a different number of row records";
    for (size_t i = 0; i < x.rows.size(); ++i)
      if (x.rows[i].first != y.rows[i].first || x.rows[i].last != y.rows[i].last ||
          x.rows[i].hidden != y.rows[i].hidden)
        return where + "row record " + std::to_string(i) + " differs";
    if (x.columns.size() != y.columns.size()) return where + "a different number of column records";
    for (size_t i = 0; i < x.columns.size(); ++i)
      if (x.columns[i].first != y.columns[i].first || x.columns[i].last != y.columns[i].last ||
          x.columns[i].hidden != y.columns[i].hidden)
        return where + "column record " + std::to_string(i) + " differs";
    if (x.merged.size() != y.merged.size()) return where + "a different number of merged areas";
    for (size_t i = 0; i < x.merged.size(); ++i)
      if (x.merged[i].start_column != y.merged[i].start_column ||
          x.merged[i].start_row != y.merged[i].start_row ||
          x.merged[i].end_column != y.merged[i].end_column || x.merged[i].end_row != y.merged[i].end_row)
        return where + "merged area " + std::to_string(i) + " differs";
  }
  return "";
}

// What separates the row loop's field of a cell from get_value of its
// content, for every cell of every sheet, or an empty text when nothing
// does; the emptiness the extent decides without formatting agrees too.
inline std::string field_difference(const Workbook& workbook) {
  const Arguments arguments;
  FieldCleaner cleaner(arguments, ";");
  ValueBuffer buffer;
  Output out = Output::in_memory();  // text_of writes nothing
  for (size_t s = 0; s < workbook.sheets.size(); ++s) {
    const SheetData& sheet = workbook.sheets[s];
    row_loop::FieldWriter<OutputDevice::other> writer(workbook, sheet, cleaner, {}, out);
    for (size_t i = 0; i < sheet.cells.size(); ++i) {
      const CellEntry& cell = sheet.cells[i];
      const std::string_view value = get_value(content_of(workbook, sheet, cell), buffer);
      const std::string where = "sheet " + std::to_string(s) + ", cell " + std::to_string(i) + ": ";
      if (writer.text_of(cell) != value) return where + "the field is not the value";
      if (has_empty_value(workbook.shared_strings, cell) != value.empty())
        return where + "the emptiness is not that of the value";
    }
  }
  return "";
}

// A choice that keeps the sheet at `position` alone, or none.
inline ReadChoices keeping(std::optional<size_t> position) {
  ReadChoices choices;
  choices.kept_sheet = [position](const Workbook&) { return position; };
  return choices;
}

// `workbook` with every sheet but the one at `position` (if any) left with its
// name alone, and without one no shared strings: what a read keeping that
// sheet gives.
inline Workbook with_kept(const Workbook& workbook, std::optional<size_t> position) {
  Workbook kept = workbook;
  if (!position) kept.shared_strings = SharedStrings{};
  for (size_t s = 0; s < kept.sheets.size(); ++s)
    if (s != position) {
      kept.sheets[s] = SheetData{};
      kept.sheets[s].name = workbook.sheets[s].name;
    }
  return kept;
}

// The reads that keep one sheet (the first few in turn) or none check every
// sheet as the read keeping all does: its failure, or its view of the sheet
// kept, the others left with their names.
inline std::string compare_kept_sheets(std::string_view bytes, const std::optional<ReaderError>& failure,
                                       const Workbook& all) {
  const size_t sheets = failure ? 1 : std::min<size_t>(all.sheets.size(), 3);
  for (size_t s = 0; s <= sheets; ++s) {
    const std::optional<size_t> position = s == sheets ? std::nullopt : std::optional<size_t>(s);
    const std::string which =
        position ? "the read keeping sheet " + std::to_string(s) : "the read keeping none";
    Workbook got;
    std::optional<ReaderError> got_failure = read_workbook_from_memory(bytes, got, keeping(position));
    if (got_failure.has_value() != failure.has_value())
      return which + (failure ? " does not fail" : " fails: " + got_failure->description);
    if (failure) {
      if (got_failure->kind != failure->kind || got_failure->description != failure->description)
        return which + " fails differently: \"" + got_failure->description + "\"";
      continue;
    }
    std::string difference = view_difference(with_kept(all, position), got);
    if (!difference.empty()) return which + " gives another view: " + difference;
  }
  return "";
}

// The lines of sheet `s` of `workbook` under `arguments`, then "|" and its Error.
inline std::string converted(const Arguments& arguments, const Workbook& workbook, size_t s) {
  Output out = Output::in_memory();
  std::optional<Error> error = convert_sheet(arguments, workbook, workbook.sheets[s], out);
  return out.text() + "|" + (error ? display(*error) : "no Error");
}

// Each of the first sheets converted with its cells kept and streamed (read
// again as its lines are written, sheet_stream.h), under option sets without
// the fill and one with it: the same lines, the same Error. REQUIRES: the
// workbook reads.
inline std::string compare_streaming(std::string_view bytes, size_t sheets) {
  std::vector<Arguments> option_sets(3);
  option_sets[0].number_rows = NumberRows::sequential;  // no replacement: an Error at a ";"
  option_sets[1].replace_separator_by = "_";
  option_sets[1].include_hidden = IncludeHidden::rows;
  option_sets[1].trim = TrimSpaces::both;
  option_sets[1].skip_rows = 1;
  option_sets[2].replace_separator_by = "";
  option_sets[2].fill_merged_cells = FillMergedCells::both;
  option_sets[2].number_rows = NumberRows::as_is;
  for (size_t s = 0; s < sheets; ++s) {
    for (size_t o = 0; o < option_sets.size(); ++o) {
      // As the conversion reads: with no budget (streamed where it can be) and a huge one (kept).
      Arguments& arguments = option_sets[o];
      arguments.worksheet = std::to_string(s);
      Workbook kept, streamed;
      // The streamed sheet's points a few KiB apart: its pieces begin all over.
      EntryStream::set_test_small_points(true);
      const bool failed =
          read_workbook_from_memory(bytes, kept, read_choices(arguments, uint64_t{1} << 40)) ||
          read_workbook_from_memory(bytes, streamed, read_choices(arguments, 0));
      EntryStream::set_test_small_points(false);
      if (failed) return "a read keeping one sheet fails where the read keeping all did not";
      if (kept.stream) return "a sheet is streamed within its budget";
      const size_t position = selected_position(kept, arguments.worksheet).value_or(kept.sheets.size());
      if (position >= kept.sheets.size()) break;
      // A sheet whose lines might not fit in memory (one reaches row 1048576,
      // one names a long shared string in every cell) is passed over.
      const SheetData& sheet = kept.sheets[position];
      const Extent extent = find_extent(kept, sheet);
      size_t longest = 0;
      for (const CellEntry& cell : sheet.cells)
        longest = std::max(longest, stored_text(kept.shared_strings, sheet.text.data(), cell).size());
      if (uint64_t{extent.last_row} * (uint64_t{extent.last_column} + 1) > (uint64_t{1} << 22) ||
          sheet.cells.size() * (longest + 32) > (uint64_t{1} << 26))
        break;
      // Streamed: read again in pieces from the points of the first reading
      // (or, without any, in windows, here of a few cells, so that a window
      // ends inside every stretch of rows).
      const std::string expected = converted(arguments, kept, position);
      set_test_window_cells(2);
      const std::string in_small_windows = converted(arguments, streamed, position);
      set_test_window_cells(0);
      if (in_small_windows != expected)
        return "sheet " + std::to_string(s) +
               " streamed in small windows is not the sheet kept, option set " + std::to_string(o);
      if (converted(arguments, streamed, position) != expected)
        return "sheet " + std::to_string(s) + " streamed is not the sheet kept, option set " +
               std::to_string(o);
    }
  }
  return "";
}

// The archive read with the common shapes read in place and with every
// element through the tokenizer: the same view, or the same failure; and
// the reads keeping fewer sheets check them alike.
inline std::string compare_readings(std::string_view bytes) {
  Workbook common, general;
  std::optional<ReaderError> common_failure = read_workbook_from_memory(bytes, common);
  ReadChoices tokenizer;
  tokenizer.common_shapes = false;
  std::optional<ReaderError> general_failure = read_workbook_from_memory(bytes, general, tokenizer);
  if (std::string kept = compare_kept_sheets(bytes, common_failure, common); !kept.empty()) return kept;
  if (!common_failure)
    if (std::string streamed = compare_streaming(bytes, std::min<size_t>(common.sheets.size(), 2));
        !streamed.empty())
      return streamed;
  if (common_failure.has_value() != general_failure.has_value())
    return "one reading fails, the other does not: " +
           (common_failure ? common_failure->description : general_failure->description);
  if (common_failure) {
    if (common_failure->kind != general_failure->kind ||
        common_failure->description != general_failure->description)
      return "the readings fail differently: \"" + common_failure->description + "\" and \"" +
             general_failure->description + "\"";
    return "";
  }
  std::string difference = view_difference(common, general);
  if (!difference.empty()) return "the readings give different views: " + difference;
  difference = field_difference(common);
  if (!difference.empty()) return "the row loop and the content differ: " + difference;
  return walk_view(common);
}

// The read on three threads, every part handed on in pieces of 7 bytes, gives
// the view or the failure of the read on one thread.
inline std::string read_archive_on_threads(std::string_view bytes) {
  Workbook serial, threaded, checked;
  const std::string expected = read_with(bytes, 1, 0, serial);
  if (read_with(bytes, 3, 7, threaded) != expected)
    return "the read on three threads, in pieces, differs from the read on one";
  // Keeping no sheet: the same failure, or the same view with the sheets left empty.
  const std::string got = read_with(bytes, 3, 7, checked, keeping(std::nullopt));
  if (expected.starts_with("failed: ") ? got != expected : got != view_bytes(with_kept(serial, std::nullopt)))
    return "the read on three threads, in pieces, keeping no sheet, differs from the read on one";
  return "";
}

inline std::string read_sheet_part(std::string_view bytes) {
  return compare_readings(workbook_with(bytes, kSharedStrings));
}

inline std::string read_shared_strings_part(std::string_view bytes) {
  return compare_readings(workbook_with(kSheet, bytes));
}

inline std::string read_sheet_part_on_threads(std::string_view bytes) {
  return read_archive_on_threads(workbook_with(bytes, kSharedStrings));
}

// ---- The tokenizer: a document in memory and the same document arriving in
// small, uneven pieces give the same tokens ----

struct Token {
  XmlToken kind;
  std::string name, text;
  std::vector<std::pair<std::string, std::string>> attributes;
  uint64_t offset;
  bool operator==(const Token&) const = default;
};

inline std::vector<Token> tokens_of(XmlReader& reader, std::string& error, uint64_t& error_offset) {
  std::vector<Token> tokens;
  std::string decoded;
  for (size_t n = 0; n < (size_t{1} << 20); ++n) {
    XmlToken kind = reader.next();
    Token token{kind, std::string(reader.name()), std::string(reader.text()), {}, reader.offset()};
    if (kind == XmlToken::StartTag || kind == XmlToken::EmptyTag) {
      for (const XmlAttribute& a : reader.attributes()) {
        token.attributes.emplace_back(a.name, a.value);
        decoded.clear();
        (void)decode_references(a.value, decoded);
        (void)is_valid_utf8(decoded);
      }
    } else {
      token.name.clear();
      token.offset = kind == XmlToken::Malformed ? 0 : token.offset;
    }
    if (kind != XmlToken::Text && kind != XmlToken::CData) token.text.clear();
    if (kind == XmlToken::Text) {
      decoded.clear();
      (void)decode_references(trim_xml_space(reader.text()), decoded);
    }
    tokens.push_back(std::move(token));
    if (kind == XmlToken::End || kind == XmlToken::Malformed) break;
  }
  error = reader.error();
  error_offset = reader.error_offset();
  return tokens;
}

inline std::string tokenize_document(std::string_view bytes) {
  std::string whole_error, piece_error;
  uint64_t whole_offset = 0, piece_offset = 0;
  XmlReader whole(bytes);
  std::vector<Token> expected = tokens_of(whole, whole_error, whole_offset);

  static constexpr size_t kPieces[] = {1, 2, 3, 5, 8, 13, 4096, 7};
  size_t at = 0, turn = 0;
  XmlReader pieces(ByteSource([&](char* buffer, size_t capacity) {
    size_t n = std::min({capacity, bytes.size() - at, kPieces[turn++ % std::size(kPieces)]});
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  }));
  std::vector<Token> got = tokens_of(pieces, piece_error, piece_offset);
  if (got != expected) return "tokens differ when the document arrives in pieces";
  if (whole_error != piece_error || whole_offset != piece_offset)
    return "the error differs when the document arrives in pieces";
  return "";
}

// ---- classify_text and the number text ----

inline uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline bool is_nan(double value) { return value != value; }

// The number text built the long way, for a finite nonzero magnitude: the
// library's shortest scientific digits, the point moved by text edits.
inline std::string positional_from_library(double magnitude) {
  char scientific[64];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific).ptr;
  std::string_view text(scientific, static_cast<size_t>(end - scientific));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view power = text.substr(e + 1);
  if (power.starts_with('+')) power.remove_prefix(1);
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  const long point = exponent + 1;  // digits before the point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) return "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= count) return digits + std::string(static_cast<size_t>(point - count), '0');
  return digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
}

// The number text of `value` against the long way, into a room filled with
// a marker first: the same bytes, nothing written past the room.
inline std::string check_number_text(double value) {
  char room[kNumberTextCapacity + 16];
  std::memset(room, '#', sizeof room);
  const size_t n = number_text(value, room);
  if (n > kLongestNumberText) return "number text longer than its bound";
  if (std::count(room + kNumberTextCapacity, room + sizeof room, '#') != 16)
    return "number text wrote past its room";
  std::string expected;
  if (is_nan(value))
    expected = "NaN";
  else {
    expected = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude))
      expected += "inf";
    else if (magnitude == 0)
      expected += "0";
    else
      expected += positional_from_library(magnitude);
  }
  if (std::string_view(room, n) != expected)
    return "number text " + std::string(room, n) + " is not the library's " + expected;
  return "";
}

// Input bytes as the bit patterns of doubles, eight bytes each (a shorter
// tail padded with zeros), each written and compared with the long way.
inline std::string number_texts_of_bits(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); at += 8) {
    uint64_t bits = 0;
    std::memcpy(&bits, bytes.data() + at, std::min<size_t>(8, bytes.size() - at));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::string violation = check_number_text(value); !violation.empty()) return violation;
  }
  return "";
}

inline std::string classify_number(std::string_view text) {
  CellContent content = classify_text(text);
  ValueBuffer buffer;
  std::string_view shown = get_value(content, buffer);

  // Texts std::from_chars reads whole (without its "nan(...)" form) are
  // numbers by the grammar, once one leading "+" is set aside; the bare word
  // nan stays text.
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  double parsed = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  const bool whole = end == body.data() + body.size() && !body.empty() && !body.starts_with('+') &&
                     !(text.starts_with('+') && body.starts_with('-')) &&
                     body.find('(') == std::string_view::npos;
  std::string upper(text);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (whole && upper != "NAN" && content.kind != CellKind::Number)
    return "a number by the grammar is not a Number";
  if (content.kind != CellKind::Number) return "";
  if (!whole) return "a Number that is no number by the grammar";
  if (ec == std::errc() && !is_nan(parsed) && bits_of(parsed) != bits_of(content.number))
    return "the value is not the nearest double to the text";
  if (ec == std::errc::result_out_of_range) {
    const double magnitude = content.number < 0 ? -content.number : content.number;
    if (!(magnitude == 0 || magnitude > 1.7976931348623157e308) ||
        std::signbit(content.number) != body.starts_with('-'))
      return "a value out of range is not a signed infinity or zero";
  }

  if (is_nan(content.number)) return shown == "NaN" ? "" : "NaN is not shown as NaN";
  char digits[kNumberTextCapacity];
  size_t n = number_text(content.number, digits);
  if (n > kNumberTextCapacity) return "number text overran its buffer";
  std::string_view written(digits, n);
  if (written != shown) return "get_value and number_text disagree";
  if (written.find_first_of("eE") != std::string_view::npos) return "number text in exponent form";
  double back = 0;
  auto [back_end, back_ec] = std::from_chars(digits, digits + n, back);
  if (back_ec != std::errc() || back_end != digits + n) return "number text does not read back";
  if (bits_of(back) != bits_of(content.number)) return "number text reads back as another double";
  return check_number_text(content.number);
}

// ---- The command line: a parse that never touches the process ----

inline std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The record written back as a command line of long options with attached
// values, the path after "--".
inline std::vector<std::string> command_line_of(const Arguments& a) {
  std::vector<std::string> argv = {"gridspill",
                                   "--separator=" + utf8_of(a.separator),
                                   "--include-hidden=" + std::string(to_text(a.include_hidden)),
                                   "--fill-merged-cells=" + std::string(to_text(a.fill_merged_cells)),
                                   "--worksheet=" + a.worksheet,
                                   "--trim=" + std::string(to_text(a.trim)),
                                   "--number-rows=" + std::string(to_text(a.number_rows)),
                                   "--skip-rows=" + std::to_string(a.skip_rows),
                                   "--end-of-line=" + a.end_of_line};
  if (a.replace_separator_by) argv.push_back("--replace-separator-by=" + *a.replace_separator_by);
  if (a.replace_end_of_line_by) argv.push_back("--replace-end-of-line-by=" + *a.replace_end_of_line_by);
  if (a.list_worksheets) argv.push_back("--list-worksheets");
  argv.push_back("--");
  argv.push_back(a.file);
  return argv;
}

inline ParseOutcome parse_strings(const std::vector<std::string>& args, const Environment& environment) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return parse_command_line(views, environment);
}

// The first byte chooses the environment (colouring variables, terminals); the
// rest are the arguments after the program name, separated by NULs.
inline std::string parse_arguments(std::string_view bytes) {
  const uint8_t bits = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]);
  if (!bytes.empty()) bytes.remove_prefix(1);
  Environment environment;
  if (bits & 1) environment.no_color = "1";
  if (bits & 2) environment.clicolor_force = bits & 64 ? "0" : "1";
  if (bits & 4) environment.clicolor = "0";
  if (bits & 8) environment.term = bits & 64 ? "dumb" : "xterm-256color";
  if (bits & 16) environment.ci = "true";
  environment.stdout_is_terminal = bits & 32;
  environment.stderr_is_terminal = bits & 128;

  std::vector<std::string> args = {"gridspill"};
  for (size_t at = 0; at <= bytes.size() && args.size() < 64;) {
    size_t end = std::min(bytes.find('\0', at), bytes.size());
    args.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  ParseOutcome outcome = parse_strings(args, environment);
  if (const Reply* reply = std::get_if<Reply>(&outcome)) {
    if (reply->text.empty()) return "an empty reply";
    if (reply->status == 0 && reply->stream != Stream::standard_output) return "help not on standard output";
    if (reply->status == 2 && reply->stream != Stream::standard_error)
      return "a refusal not on standard error";
    if (reply->status != 0 && reply->status != 2)
      return "a reply with status " + std::to_string(reply->status);
    // A report may quote an argument, escape characters and all.
    bool escapes_given = false;
    for (const std::string& arg : args)
      escapes_given = escapes_given || arg.find('\x1b') != std::string::npos;
    if (!reply->coloured && !escapes_given && reply->text.find('\x1b') != std::string::npos)
      return "escape sequences in a plain reply";
    return "";
  }
  const Arguments& arguments = std::get<Arguments>(outcome);
  bool given = false;
  for (size_t i = 1; i < args.size(); ++i) given = given || args[i] == arguments.file;
  if (!given) return "the file path is not one of the arguments as given";
  ParseOutcome again = parse_strings(command_line_of(arguments), environment);
  const Arguments* back = std::get_if<Arguments>(&again);
  if (!back) return "the record written back as a command line is refused: " + std::get<Reply>(again).text;
  if (!(*back == arguments)) return "the record written back as a command line parses differently";
  return "";
}

// ---- The C interface ----

// A sheet whose extent reaches row 4294967295 or column XFD from a few bytes
// has that many rows or fields: pull a bounded number of fields, enough for
// every stored cell of an input this size.
inline constexpr size_t kApiFieldLimit = size_t{1} << 16;

inline std::string api_rows_violation(gridspill_workbook* workbook, size_t position,
                                      const gridspill_options& options) {
  gridspill_rows* rows = nullptr;
  const gridspill_status opened = gridspill_open_rows_at(workbook, position, &options, &rows);
  if (opened == GRIDSPILL_TOO_FEW_ROWS) return std::strlen(gridspill_message()) > 0 ? "" : "no message";
  if (opened != GRIDSPILL_OK) return "a read workbook's sheet failed to open: " + std::to_string(opened);
  gridspill_row row;
  size_t count = 0, fields = 0, pulled = 0;
  uint32_t last = 0;
  gridspill_status status = GRIDSPILL_DONE;
  while (pulled < kApiFieldLimit && (status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    if (count > 0 && (row.row <= last || row.field_count != fields))
      return "rows not ascending or not of one width";
    if (row.line != count + 1) return "line numbers not consecutive";
    last = row.row;
    fields = row.field_count;
    pulled += fields + 1;
    for (size_t i = 0; i < row.field_count; ++i) {
      const gridspill_field& field = row.fields[i];
      const std::string_view text(field.text, field.length);
      if (field.kind == GRIDSPILL_NUMBER) {
        char digits[512];  // a number's text is at most 343 bytes
        if (text.size() >= sizeof digits)
          return "a number's text of " + std::to_string(text.size()) + " bytes";
        std::memcpy(digits, text.data(), text.size());
        digits[text.size()] = '\0';
        const double parsed = std::strtod(digits, nullptr);
        if (!(parsed == field.number || (std::isnan(parsed) && std::isnan(field.number)) ||
              (text == "inf" && field.number == HUGE_VAL) || (text == "-inf" && field.number == -HUGE_VAL)))
          return "a number's text " + std::string(text) + " is not its double";
      } else if (field.kind == GRIDSPILL_BOOLEAN) {
        if (text != (field.number != 0 ? "true" : "false")) return "a boolean's text is " + std::string(text);
      } else if ((field.kind == GRIDSPILL_BLANK || field.kind == GRIDSPILL_ERROR) && !text.empty()) {
        return "a blank or an error with a text";
      }
    }
    ++count;
  }
  gridspill_close_rows(rows);
  if (status != GRIDSPILL_ROW && status != GRIDSPILL_DONE) return "a row failed: " + std::to_string(status);
  return "";
}

// The batches for bindings, JSON and marshal's, up to a bounded size: each
// call gives at least one row until the last, and the text is bracketed.
inline std::string api_batches_violation(gridspill_workbook* workbook, size_t position,
                                         const gridspill_options& options) {
  for (int marshal = 0; marshal < 2; ++marshal) {
    gridspill_rows* rows = nullptr;
    if (gridspill_open_rows_at(workbook, position, &options, &rows) != GRIDSPILL_OK) return "";
    size_t total = 0;
    gridspill_status status = GRIDSPILL_ROW;
    while (total < (size_t{1} << 20) && status == GRIDSPILL_ROW) {
      const char* data = nullptr;
      size_t length = 0;
      status = marshal ? gridspill_next_rows_marshal(rows, 4096, marshal, &data, &length)
                       : gridspill_next_rows_json(rows, 4096, 0, &data, &length);
      if (status == GRIDSPILL_ROW && (length < 2 || data[0] != '[' || (!marshal && data[length - 1] != ']')))
        return "a batch that is not a list";
      total += length;
    }
    gridspill_close_rows(rows);
    if (status != GRIDSPILL_ROW && status != GRIDSPILL_DONE)
      return "a batch failed: " + std::to_string(status);
  }
  return "";
}

// The C interface on the bytes of a workbook: opened from memory (with one
// to three threads), then every sheet's rows pulled, under the defaults and
// under every option that walks more of the view. Needs libgridspill's
// functions linked.
inline std::string pull_rows_through_api(std::string_view bytes) {
  gridspill_options options;
  gridspill_options_init(&options);
  options.threads = static_cast<unsigned>(1 + bytes.size() % 3);
  gridspill_workbook* workbook = nullptr;
  const gridspill_status status = gridspill_open_bytes(bytes.data(), bytes.size(), &options, &workbook);
  if (status != GRIDSPILL_OK) {
    if (workbook != nullptr) return "a failed open gave a handle";
    if (status != GRIDSPILL_UNREADABLE && status != GRIDSPILL_OUT_OF_MEMORY && status != GRIDSPILL_STOPPED)
      return "an open failed with status " + std::to_string(status);
    return std::strlen(gridspill_message()) > 0 ? "" : "a failure without a message";
  }
  gridspill_options walking = options;
  walking.include_hidden = GRIDSPILL_HIDDEN_BOTH;
  walking.fill_merged = GRIDSPILL_FILL_BOTH;
  walking.trim = GRIDSPILL_TRIM_BOTH;
  std::string violation;
  for (size_t position = 0; violation.empty() && position < gridspill_sheet_count(workbook); ++position) {
    violation = api_rows_violation(workbook, position, options);
    if (violation.empty()) violation = api_rows_violation(workbook, position, walking);
    if (violation.empty()) violation = api_batches_violation(workbook, position, walking);
  }
  gridspill_close(workbook);
  return violation;
}

}  // namespace gridspill::fuzz
