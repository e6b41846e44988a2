// The resolution of a stored cell into its public content, the order a
// sheet's cells and rows are left in after its reading, and the lookups that
// rely on that order.
#include "workbook/workbook.h"

#include <algorithm>
#include <queue>

#include "workbook/parts.h"

namespace gridspill {

CellContent content_of(const Workbook& workbook, const SheetData& sheet, const CellEntry& cell) {
  CellContent content;
  switch (cell.stored()) {
    case StoredKind::Blank:
      break;
    case StoredKind::Text:
    case StoredKind::SharedPlain:
      content.kind = CellKind::Plain;
      content.text = stored_text(workbook.shared_strings, sheet.text.data(), cell);
      break;
    case StoredKind::SharedRuns: {
      const SharedStrings& strings = workbook.shared_strings;
      content.kind = CellKind::Runs;
      content.text = stored_text(strings, sheet.text.data(), cell);
      content.runs = entry_runs(strings, cell.value.shared);
      break;
    }
    case StoredKind::Number:
      content.kind = CellKind::Number;
      content.number = cell.number();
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

uint64_t key_of(const CellEntry& cell) { return (uint64_t{cell.row} << 32) | cell.column; }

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

bool index_cells(SheetData& sheet) {
  const TrivialArray<CellEntry>& cells = sheet.cells;
  std::vector<CellRow>& rows = sheet.cell_rows;
  rows.clear();
  const size_t count = cells.size();
  if (count > UINT32_MAX) return false;
  if (count == 0) return true;
  // Within a row one compare of columns, at a new row one of rows: less than
  // half the instructions of checking the order and then indexing. The
  // pointer is held here: for all the compiler knows, a push changes cells.
  const CellEntry* cell = cells.data();
  uint32_t row = cell[0].row, column = cell[0].column, begin = 0;
  for (size_t i = 1; i < count; ++i) {
    const uint32_t next_row = cell[i].row, next_column = cell[i].column;
    if (next_row == row) {
      if (next_column <= column) return false;
    } else {
      if (next_row < row) return false;
      rows.push_back(CellRow{row, begin, static_cast<uint32_t>(i)});
      row = next_row;
      begin = static_cast<uint32_t>(i);
    }
    column = next_column;
  }
  rows.push_back(CellRow{row, begin, static_cast<uint32_t>(count)});
  return true;
}

std::optional<ReaderError> finish_sheet(SheetData& sheet, std::span<const uint64_t> link_positions,
                                        bool indexed) {
  TrivialArray<CellEntry>& cells = sheet.cells;
  indexed = indexed && link_positions.empty() && cells.size() <= UINT32_MAX;
  // The usual sheet, read in order: ordered and indexed in one pass.
  if (!indexed && link_positions.empty()) indexed = index_cells(sheet);
  bool sorted = true, unique = true;
  for (size_t i = 1; i < cells.size() && !indexed; ++i) {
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
  if (!link_positions.empty()) {
    std::vector<uint64_t> wanted(link_positions.begin(), link_positions.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    size_t old_cells = cells.size(), old_rows = rows.size();
    for (uint64_t key : wanted) {
      auto at = std::lower_bound(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(old_cells), key,
                                 [](const CellEntry& c, uint64_t k) { return key_of(c) < k; });
      if (at == cells.begin() + static_cast<ptrdiff_t>(old_cells) || key_of(*at) != key) {
        CellEntry& entry = cells.emplace_back();
        entry.row = static_cast<uint32_t>(key >> 32);
        entry.column = static_cast<uint32_t>(key);
        entry.set_blank();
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
  if (!indexed) index_cells(sheet);  // ascending, one per position by now: indexes them all
  return std::nullopt;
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
