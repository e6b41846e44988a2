// Lookups in the workbook view and the resolution of a stored cell into its
// public content.
#include "workbook/workbook.h"

#include <algorithm>

namespace gridspill {

CellContent content_of(const Workbook& workbook, const SheetData& sheet, const CellEntry& cell) {
  CellContent content;
  switch (cell.stored()) {
    case StoredKind::Blank:
      break;
    case StoredKind::Text:
      content.kind = CellKind::Plain;
      content.text = std::string_view(sheet.text).substr(cell.value.text.offset, cell.value.text.length);
      break;
    case StoredKind::SharedPlain:
    case StoredKind::SharedRuns: {
      const SharedStrings& strings = workbook.shared_strings;
      const SharedString& entry = strings.entries[cell.value.shared];
      content.text = std::string_view(strings.text).substr(entry.offset, entry.length);
      if (cell.stored() == StoredKind::SharedRuns) {
        content.kind = CellKind::Runs;
        content.runs = std::span<const TextRun>(strings.runs).subspan(entry.first_run, entry.run_count);
      } else {
        content.kind = CellKind::Plain;
      }
      break;
    }
    case StoredKind::Number:
      content.kind = CellKind::Number;
      content.number = cell.value.number;
      break;
    case StoredKind::False:
    case StoredKind::True:
      content.kind = CellKind::Boolean;
      content.boolean = cell.stored() == StoredKind::True;
      break;
    case StoredKind::ErrorValue:
      content.kind = CellKind::ErrorValue;
      content.error = cell.value.error;
      break;
  }
  return content;
}

namespace {

const CellRow* find_cell_row(const SheetData& sheet, uint32_t row) {
  const std::vector<CellRow>& rows = sheet.cell_rows;
  if (rows.empty() || row < rows.front().row) return nullptr;
  // Rows written one after another: the row sits at its offset from the first.
  uint64_t guess = uint64_t{row} - rows.front().row;
  if (guess < rows.size() && rows[guess].row == row) return &rows[guess];
  auto it = std::lower_bound(rows.begin(), rows.end(), row,
                             [](const CellRow& r, uint32_t number) { return r.row < number; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
}

}  // namespace

std::span<const CellEntry> cells_of_row(const SheetData& sheet, uint32_t row) {
  const CellRow* found = find_cell_row(sheet, row);
  if (!found) return {};
  return std::span<const CellEntry>(sheet.cells).subspan(found->begin, found->end - found->begin);
}

const CellEntry* find_cell(const SheetData& sheet, uint32_t column, uint32_t row) {
  std::span<const CellEntry> cells = cells_of_row(sheet, row);
  if (cells.empty() || column < cells.front().column) return nullptr;
  uint64_t guess = uint64_t{column} - cells.front().column;
  if (guess < cells.size() && cells[guess].column == column) return &cells[guess];
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const CellEntry& c, uint32_t number) { return c.column < number; });
  return it != cells.end() && it->column == column ? &*it : nullptr;
}

const RowInfo* find_row(const SheetData& sheet, uint32_t row) {
  const std::vector<RowInfo>& rows = sheet.rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), row,
                             [](const RowInfo& r, uint32_t number) { return r.last < number; });
  return it != rows.end() && it->first <= row ? &*it : nullptr;
}

}  // namespace gridspill
