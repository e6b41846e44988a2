// The walk over the selected sheet's rows, one kept row at a time: the row
// decision, the cell lookup and the merged fill that make each row's fields,
// handed to a sink that turns them into a text line (row_loop.h) or into field
// records (the library's rows). One walk, so both give the same rows and fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "gridspill/extent.h"
#include "gridspill/merged_fill.h"
#include "gridspill/row_ranges.h"
#include "workbook/workbook.h"

namespace gridspill {

// What a sink offers the walk (called in this order for each kept row):
//   void begin_line(uint32_t row, uint64_t line);  the row and its line's number
//                        (lines counted from 1); its first field, if the row
//                        has any visible column, begins empty
//   void empty_line();   the row is the empty-row line: every field empty
//   void ahead(std::span<const CellEntry> cells, std::span<const CellRow> rows,
//              size_t row);  rows[row] is about to be walked (a hint)
//   void next_field();   the field before is complete; the next begins empty
//   bool field(const CellEntry* source);  the current field is the text of
//                        `source` (nullptr: an empty text); false stops the walk
//   void end_line();     the row's last field is complete
// A row ends with empty_line() or with end_line(). A row of n visible columns
// has n fields: n - 1 calls of next_field().
enum class WalkStep : uint8_t { Line, End, Stopped };

class RowWalk {
 public:
  // `columns`: the visible ones, ascending, up to `last_column` (the extent's).
  // `fill` and `decider` are moved forward as the walk goes.
  RowWalk(const SheetData& sheet, std::span<const uint32_t> columns, uint32_t last_column, MergedFill& fill,
          RowDecider& decider, const RowRange& range)
      : cells_(sheet.cells),
        cell_rows_(sheet.cell_rows),
        columns_(columns),
        last_column_(last_column),
        fill_(fill),
        decider_(decider),
        row_(range.first_row),
        last_row_(range.last_row),
        line_count_(range.lines_before),
        // Columns 1..last_column all shown and no fill: the row's cells drive
        // the walk, with no per-column lookup.
        cells_drive_(!fill.active() && columns.size() == last_column) {
    // Cursor: the first of cell_rows not below the first row.
    cell_row_ = static_cast<size_t>(
        std::partition_point(cell_rows_.begin(), cell_rows_.end(),
                             [&](const CellRow& entry) { return entry.row < range.first_row; }) -
        cell_rows_.begin());
  }

  // Gives the next kept row to `sink`: Line when one was given, End after the
  // range's last row, Stopped when the sink's field() refused (stopped_at()
  // names the cell written there).
  template <class Sink>
  [[gnu::always_inline]] WalkStep next(Sink& sink) {
    for (; row_ <= last_row_; ++row_) {
      const uint32_t row = static_cast<uint32_t>(row_);
      const RowDecision decision = decider_.decide(row);
      if (decision == RowDecision::LeftOut) continue;
      ++row_;
      sink.begin_line(row, ++line_count_);
      while (cell_row_ < cell_rows_.size() && cell_rows_[cell_row_].row < row) ++cell_row_;
      if (decision == RowDecision::EmptyLine || cell_row_ == cell_rows_.size() ||
          cell_rows_[cell_row_].row != row) {
        sink.empty_line();
        return WalkStep::Line;
      }
      sink.ahead(cells_, cell_rows_, cell_row_);
      return cells_drive_ ? walk_cells(sink) : walk_columns(sink, row);
    }
    return WalkStep::End;
  }

  // The row the next call decides first (past the range's last at its end).
  uint64_t next_row() const { return row_; }

  // The cell whose field stopped the walk. REQUIRES: next() returned Stopped.
  const CellEntry& stopped_at() const { return *stopped_; }

 private:
  template <class Sink>
  [[gnu::always_inline]] WalkStep walk_cells(Sink& sink) {
    size_t next = cell_rows_[cell_row_].begin;
    const size_t end = cell_rows_[cell_row_].end;
    uint32_t column = 1;  // the column whose field comes next
    for (; next < end && cells_[next].column <= last_column_; ++next) {
      const CellEntry& cell = cells_[next];
      for (; column < cell.column; ++column) sink.next_field();
      if (!sink.field(&cell)) return stop(cell);
    }
    for (; column < last_column_; ++column) sink.next_field();
    sink.end_line();
    return WalkStep::Line;
  }

  template <class Sink>
  WalkStep walk_columns(Sink& sink, uint32_t row) {
    size_t next = cell_rows_[cell_row_].begin;
    const size_t end = cell_rows_[cell_row_].end;
    if (fill_.active()) fill_.move_to_row(row);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const uint32_t column = columns_[i];
      if (i > 0) sink.next_field();
      while (next < end && cells_[next].column < column) ++next;
      if (next == end || cells_[next].column != column) continue;  // not stored: an empty field
      const CellEntry& cell = cells_[next];
      const CellEntry* source = &cell;
      if (fill_.active()) {
        const uint32_t area = fill_.area_at(column);
        if (area != MergedFill::kNoArea) source = fill_.top_left(area);
      }
      if (!sink.field(source)) return stop(cell);
    }
    sink.end_line();
    return WalkStep::Line;
  }

  WalkStep stop(const CellEntry& cell) {
    stopped_ = &cell;
    return WalkStep::Stopped;
  }

  std::span<const CellEntry> cells_;
  std::span<const CellRow> cell_rows_;
  std::span<const uint32_t> columns_;
  uint32_t last_column_;
  MergedFill& fill_;
  RowDecider& decider_;
  uint64_t row_;  // the next row to decide; 64 bits: the walk ends after row 4294967295
  uint64_t last_row_;
  uint64_t line_count_;
  size_t cell_row_;  // the first of cell_rows not below row_
  bool cells_drive_;
  const CellEntry* stopped_ = nullptr;
};

}  // namespace gridspill
