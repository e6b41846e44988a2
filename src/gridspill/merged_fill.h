// The merged-cell fill: for each column of the current row, the merged area
// (if any) whose top-left text a stored cell there receives. The index changes
// only where an area entering or leaving changes the owner of a column, so a
// field costs one array read however many areas the sheet has.
#pragma once

#include <cstdint>
#include <utility>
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
  // REQUIRES: active(), column 1 to last_column.
  uint32_t area_at(uint32_t column) const { return highest_[leaves_ + column - 1]; }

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

  // The columns form a complete binary tree (node 1 the root, node n's
  // children 2n and 2n+1, column c the leaf leaves_ + c - 1). An active area is
  // listed at the few nodes whose columns it covers whole and whose parent's
  // it does not; a column's owner is the lowest area listed on its path.
  void enter(const Span& span);
  void leave(const Span& span);
  template <typename Visit>
  void for_each_piece(const Span& span, Visit visit);
  void lower(size_t node, uint32_t area);
  void hand_over(size_t node, uint32_t area, uint32_t best);
  void refresh_above(uint32_t column);
  uint32_t lowest_listed(size_t node);

  std::vector<Span> areas_;                             // by first_row, then stored position
  size_t next_entering_ = 0;                            // first of areas_ not yet entered
  std::vector<std::pair<uint32_t, uint32_t>> leaving_;  // min-heap of (last_row, index in areas_)
  std::vector<uint32_t> batch_;                         // scratch: the areas entering or leaving now
  std::vector<uint8_t> gone_;                           // per stored area: it has left
  size_t leaves_ = 0;                                   // leaf count of the tree, a power of two
  // Per node: the areas listed there, a min-heap that may still hold areas
  // that have left (dropped when they reach the top, or when they are half).
  std::vector<std::vector<uint32_t>> listed_;
  std::vector<uint32_t> live_;  // per node: how many of listed_ have not left
  // Per node: the highest owner among its columns; at the leaves, the owners.
  std::vector<uint32_t> highest_;
  std::vector<const CellEntry*> top_left_;  // per stored area
};

}  // namespace gridspill
