// The row loop: the row decision, the row-number prefix, and each visible
// column's field, found by a cursor over the sorted cells.
#include "gridspill/rows.h"

#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "gridspill/extent.h"
#include "gridspill/field.h"
#include "gridspill/merged_fill.h"
#include "gridspill/output.h"
#include "gridspill/value.h"
#include "workbook/reference.h"

namespace gridspill {

namespace {

void write_number(uint64_t number) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  write_standard_output(std::string_view(digits, static_cast<size_t>(end - digits)));
}

Error field_error(const CellEntry& cell, FieldProblem problem) {
  std::string message = "Cell " + a1_reference(cell.column, cell.row, cell.column_absolute, cell.row_absolute);
  message += problem == FieldProblem::Separator
                 ? " contains separator char, use -r to choose a replacement char"
                 : " contains end of line string, use -R to choose a replacement string";
  return Error{std::move(message)};
}

}  // namespace

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet) {
  const Extent extent = find_extent(workbook, sheet);
  const std::vector<uint32_t> columns =
      visible_columns(sheet.columns, extent.last_column, keeps_hidden_columns(arguments.include_hidden));
  const std::string separator = encode_utf8(arguments.separator);
  const std::string empty_line = empty_row_line(separator, columns.size(), arguments.end_of_line);
  if (extent.last_row < arguments.skip_rows) return Error::make("Number of rows < number of rows to skip");

  MergedFill fill(sheet, arguments.fill_merged_cells, extent.last_column);
  RowDecider decider(sheet.rows, keeps_hidden_rows(arguments.include_hidden));
  FieldCleaner cleaner(arguments, separator);
  ValueBuffer value_buffer;
  const std::span<const CellEntry> cells(sheet.cells);
  const std::span<const CellRow> cell_rows(sheet.cell_rows);
  size_t cell_row = 0;  // cursor: first of cell_rows not below the current row
  uint64_t line_count = 0;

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
    if (decision == RowDecision::EmptyLine || cell_row == cell_rows.size() || cell_rows[cell_row].row != row) {
      write_standard_output(empty_line);
      continue;
    }

    if (fill.active()) fill.move_to_row(row);
    size_t next = cell_rows[cell_row].begin;  // cursor over this row's cells
    const size_t end = cell_rows[cell_row].end;
    for (size_t i = 0; i < columns.size(); ++i) {
      const uint32_t column = columns[i];
      if (i > 0) write_standard_output(separator);
      while (next < end && cells[next].column < column) ++next;
      if (next == end || cells[next].column != column) continue;  // not stored: an empty field
      const CellEntry& cell = cells[next];

      const CellEntry* source = &cell;
      if (fill.active()) {
        uint32_t area = fill.area_at(column);
        if (area != MergedFill::kNoArea) source = fill.top_left(area);
      }
      std::string_view text;
      if (source) {
        const CellContent content = content_of(workbook, sheet, *source);
        text = get_value(content, value_buffer);
        if (content.kind == CellKind::Number && cleaner.numbers_pass()) {  // the common case: no scan
          write_standard_output(text);
          continue;
        }
      }
      std::string_view field;
      if (FieldProblem problem = cleaner.clean(text, field); problem != FieldProblem::None)
        return field_error(cell, problem);
      write_standard_output(field);
    }
    write_standard_output(arguments.end_of_line);
  }
  return std::nullopt;
}

}  // namespace gridspill
