// The merged-cell fill: for each column of the current row, the merged area
// (if any) whose top-left text a stored cell there receives. The index is
// rebuilt only when the set of areas covering the row changes, so a field
// costs one array read however many areas the sheet has.
#pragma once

#include <cstdint>
#include <vector>

#include "arguments/arguments.h"
#include "workbook/workbook.h"

namespace gridspill {

class MergedFill {
 public:
  static constexpr uint32_t kNoArea = UINT32_MAX;

  // Columns beyond `last_column` are never written, so never indexed.
  MergedFill(const SheetData& sheet, FillMergedCells option, uint32_t last_column);

  // False when every cell keeps its own text (no areas, or `none`: the
  // top-left cell's text is its own).
  bool active() const { return !areas_.empty(); }

  // Brings the index to `row`. REQUIRES: rows ascending from call to call.
  void move_to_row(uint32_t row);

  // The area, by its position in the sheet's stored list, that fills the
  // column in the current row; kNoArea when the cell keeps its own text.
  uint32_t area_at(uint32_t column) const { return owner_[column]; }

  // The cell stored at the top-left corner of `area`, or nullptr.
  const CellEntry* top_left(uint32_t area) const { return top_left_[area]; }

 private:
  // An area as this option applies it: the rows and columns that receive the
  // top-left text, columns clipped to the extent.
  struct Span {
    uint32_t area;  // position in the stored list: lower wins
    uint32_t first_row, last_row;
    uint32_t first_column, last_column;
  };

  void rebuild();

  std::vector<Span> areas_;                 // by first_row, then stored position
  size_t next_entering_ = 0;                // first of areas_ not yet entered
  std::vector<Span> active_;                // areas covering the current row
  std::vector<Span> painted_;               // the areas owner_ shows
  std::vector<uint32_t> owner_;             // per column 0..last_column
  std::vector<const CellEntry*> top_left_;  // per stored area
};

}  // namespace gridspill
