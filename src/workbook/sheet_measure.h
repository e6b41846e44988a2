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
  if (awaiting_row_after_) {
    measure.resume_rows.back().row_after = row;
    awaiting_row_after_ = false;
  }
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

// A row start at or past resume_next_, its start tag's '<' at `offset`, inside
// `outer_depth` elements: kept where a piece can begin, the next one looked
// for past the next multiple of the spacing and a call's most, so that a
// point of the inflate comes before it.
void SheetReader::note_row_start(uint64_t offset, size_t outer_depth) {
  if (!between_units(outer_depth)) return;
  uint64_t opens = 0;
  for (size_t depth = 1; depth <= outer_depth; ++depth) opens += opens_[depth];
  SheetMeasure& measure = links_.measure;
  if (measure.resume_rows.empty()) {
    resume_depth_ = outer_depth;
    resume_opens_ = opens;
  } else if (outer_depth != resume_depth_ || opens != resume_opens_) {
    return;
  }
  measure.resume_rows.push_back(
      ResumeRow{offset, have_row_ ? previous_row_ : 0, static_cast<uint32_t>(measure.last_key >> 32), 0});
  awaiting_row_after_ = true;
  const uint64_t margin = EntryStream::point_call_size();
  resume_next_ = (offset >= margin ? (offset - margin) / spacing_ + 1 : 1) * spacing_ + margin;
}

}  // namespace gridspill
