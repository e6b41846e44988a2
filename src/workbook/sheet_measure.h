// The measure of a sheet only checked, for a reading again (SheetMeasure):
// whether its cells came in order, and the extent of their texts.
// Included by sheet_reader.cpp alone (see sheet_walk.h).
#pragma once

#include <algorithm>

#include "workbook/sheet_walk.h"

namespace gridspill {

namespace {

// Shared string indexes a measure follows while the table is being read: at
// most 32 MiB of highest rows and columns, where the table itself would
// hold more; a sheet naming a higher one is not measured.
constexpr uint32_t kMeasuredIndexes = uint32_t{1} << 22;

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

}  // namespace

}  // namespace gridspill
