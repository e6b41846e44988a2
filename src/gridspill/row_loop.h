// The row loop as a template over where standard output goes: rows.cpp
// compiles the copy for a pipe or a file and rows_terminal.cpp the one for a
// terminal, each in its own unit so that neither changes how the other is
// optimized (together in one unit, the pipe copy ran more instructions).
#pragma once

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/extent.h"
#include "gridspill/field.h"
#include "gridspill/merged_fill.h"
#include "gridspill/output.h"
#include "gridspill/value.h"
#include "text/utf8.h"
#include "workbook/workbook.h"

namespace gridspill::row_loop {

inline void write_number(uint64_t number) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  write_standard_output(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// The Error for a field that failed `problem`, naming `cell` by its reference.
Error field_error(const CellEntry& cell, FieldProblem problem);

// Writes the field of one stored cell straight from its stored kind: no
// CellContent is built (that and its call took a fifth of the loop). The
// terminal copy writes the cleaned text through the notation of control
// characters: the checks have run on the stored text by then.
template <OutputDevice kDevice>
class FieldWriter {
 public:
  FieldWriter(const Workbook& workbook, const SheetData& sheet, FieldCleaner& cleaner)
      : strings_(workbook.shared_strings),
        sheet_text_(sheet.text.data()),
        cleaner_(cleaner),
        numbers_pass_(cleaner.numbers_pass()) {}

  // The text the field of `cell` is cleaned from: a number formatted into
  // this writer's buffer (valid until the next call), any other kind viewed.
  std::string_view text_of(const CellEntry& cell) {
    if (cell.stored() == StoredKind::Number)
      return std::string_view(buffer_.bytes, number_text(cell.value.number, buffer_.bytes));
    return stored_text(strings_, sheet_text_, cell);
  }

  // `source` is the cell whose text fills the field; nullptr is an empty text.
  FieldProblem write(const CellEntry* source) {
    std::string_view text;
    if (source) {
      if (source->stored() != StoredKind::Number)
        text = stored_text(strings_, sheet_text_, *source);
      else if (numbers_pass_) {  // the common case: formatted in place, no scan
        char* at = standard_output_room(kNumberTextCapacity);
        commit_standard_output(at + number_text(source->value.number, at));
        return FieldProblem::None;
      } else
        text = text_of(*source);
    }
    std::string_view field;
    if (FieldProblem problem = cleaner_.clean(text, field); problem != FieldProblem::None) return problem;
    if constexpr (kDevice == OutputDevice::terminal)
      write_standard_output_shown(field);
    else
      write_standard_output(field);
    return FieldProblem::None;
  }

  // Shared strings are read in random order, each a cache miss: the entry of
  // the cell kEntryAhead cells on and the text of the one kTextAhead on are
  // fetched early, the entry by then in cache (mixed sheet: +30%; 64 and 32
  // measured best against 16 and 8 and against 128 and 64).
  void prefetch_ahead(std::span<const CellEntry> cells, size_t at) const {
    if (at + kEntryAhead < cells.size() && is_shared(cells[at + kEntryAhead]))
      __builtin_prefetch(&strings_.entries[cells[at + kEntryAhead].value.shared]);
    if (at + kTextAhead < cells.size() && is_shared(cells[at + kTextAhead]))
      __builtin_prefetch(strings_.text.data() + strings_.entries[cells[at + kTextAhead].value.shared].offset);
  }

 private:
  static constexpr size_t kEntryAhead = 64, kTextAhead = 32;
  static bool is_shared(const CellEntry& cell) {
    return cell.stored() == StoredKind::SharedPlain || cell.stored() == StoredKind::SharedRuns;
  }

  const SharedStrings& strings_;
  const char* sheet_text_;
  FieldCleaner& cleaner_;
  bool numbers_pass_;
  ValueBuffer buffer_;
};

// convert_sheet for one device: the checks before the loop, then per row the
// row decision, the row-number prefix, and each visible column's field, found
// by a cursor over the sorted cells.
template <OutputDevice kDevice>
std::optional<Error> write_sheet(const Arguments& arguments, const Workbook& workbook,
                                 const SheetData& sheet) {
  const Extent extent = find_extent(workbook, sheet);
  const std::vector<uint32_t> columns =
      visible_columns(sheet.columns, extent.last_column, keeps_hidden_columns(arguments.include_hidden));
  std::string separator;
  append_utf8(separator, arguments.separator);
  const std::string empty_line = empty_row_line(separator, columns.size(), arguments.end_of_line);
  if (extent.last_row < arguments.skip_rows) return Error::make("Number of rows < number of rows to skip");

  MergedFill fill(sheet, arguments.fill_merged_cells, extent.last_column);
  RowDecider decider(sheet.rows, keeps_hidden_rows(arguments.include_hidden));
  FieldCleaner cleaner(arguments, separator);
  FieldWriter<kDevice> writer(workbook, sheet, cleaner);
  const std::span<const CellEntry> cells(sheet.cells);
  const std::span<const CellRow> cell_rows(sheet.cell_rows);
  size_t cell_row = 0;  // cursor: first of cell_rows not below the current row
  uint64_t line_count = 0;
  // Columns 1..last_column all shown and no fill: the row's cells drive the
  // walk, with no per-column lookup.
  const bool cells_drive = !fill.active() && columns.size() == extent.last_column;
  const uint32_t last_column = extent.last_column;
  const bool one_byte_separator = separator.size() == 1;
  auto write_separator = [&] {
    if (one_byte_separator)
      write_standard_output(separator[0]);
    else
      write_standard_output(separator);
  };

  // 64 bits: the loop must end after row 4294967295.
  for (uint64_t r = uint64_t{arguments.skip_rows} + 1; r <= extent.last_row; ++r) {
    const uint32_t row = static_cast<uint32_t>(r);
    const RowDecision decision = decider.decide(row);
    if (decision == RowDecision::LeftOut) continue;

    ++line_count;
    if (arguments.number_rows != NumberRows::none) {
      write_number(arguments.number_rows == NumberRows::sequential ? line_count : r);
      write_standard_output(separator);
    }
    while (cell_row < cell_rows.size() && cell_rows[cell_row].row < row) ++cell_row;
    if (decision == RowDecision::EmptyLine || cell_row == cell_rows.size() ||
        cell_rows[cell_row].row != row) {
      write_standard_output(empty_line);
      continue;
    }

    size_t next = cell_rows[cell_row].begin;  // cursor over this row's cells
    const size_t end = cell_rows[cell_row].end;
    if (cells_drive) {
      uint32_t column = 1;  // the column whose field comes next
      for (; next < end && cells[next].column <= last_column; ++next) {
        const CellEntry& cell = cells[next];
        writer.prefetch_ahead(cells, next);
        for (; column < cell.column; ++column) write_separator();
        if (FieldProblem problem = writer.write(&cell); problem != FieldProblem::None)
          return field_error(cell, problem);
      }
      for (; column < last_column; ++column) write_separator();
      write_standard_output(arguments.end_of_line);
      continue;
    }

    if (fill.active()) fill.move_to_row(row);
    for (size_t i = 0; i < columns.size(); ++i) {
      const uint32_t column = columns[i];
      if (i > 0) write_separator();
      while (next < end && cells[next].column < column) ++next;
      if (next == end || cells[next].column != column) continue;  // not stored: an empty field
      const CellEntry& cell = cells[next];
      writer.prefetch_ahead(cells, next);

      const CellEntry* source = &cell;
      if (fill.active()) {
        uint32_t area = fill.area_at(column);
        if (area != MergedFill::kNoArea) source = fill.top_left(area);
      }
      if (FieldProblem problem = writer.write(source); problem != FieldProblem::None)
        return field_error(cell, problem);
    }
    write_standard_output(arguments.end_of_line);
  }
  return std::nullopt;
}

// The terminal copy, from rows_terminal.cpp.
std::optional<Error> write_sheet_to_terminal(const Arguments& arguments, const Workbook& workbook,
                                             const SheetData& sheet);

}  // namespace gridspill::row_loop
