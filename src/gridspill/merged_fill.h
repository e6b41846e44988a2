// The merged-cell fill: the areas as the fill applies them, built once per
// conversion and read by every thread that writes rows, and the index that
// follows the rows: for each column of the current row, the merged area (if
// any) whose top-left text a stored cell there receives. The index changes
// only where an area entering or leaving changes the owner of a column, so a
// field costs one array read however many areas the sheet has. A streamed
// sheet's top-left cells are found window by window (WindowTopLefts).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arguments/arguments.h"
#include "workbook/workbook.h"

namespace gridspill {

// What does not change as the rows go: the areas that apply, their rows and
// columns as the option clips them, and the cells at their top-left corners.
// Read-only once built, so threads share one.
class MergedAreas {
 public:
  // No areas: every cell keeps its own text.
  MergedAreas() = default;
  // Columns beyond `last_column` are never written, so never indexed.
  MergedAreas(const SheetData& sheet, FillMergedCells option, uint32_t last_column);

  // False when every cell keeps its own text (no areas, or `none`: the
  // top-left cell's text is its own).
  bool active() const { return !spans_.empty(); }

  // The cell stored at the top-left corner of `area` (its position in the
  // sheet's stored list), or nullptr.
  const CellEntry* top_left(uint32_t area) const { return top_left_[area]; }

 private:
  friend class MergedFill;
  friend class WindowTopLefts;

  // An area as this option applies it: the rows and columns that receive the
  // top-left text, columns clipped to the extent.
  struct Span {
    uint32_t area;  // position in the stored list: lower wins
    uint32_t first_row, last_row;
    uint32_t first_column, last_column;
  };

  std::vector<Span> spans_;                 // by first_row, then stored position
  std::vector<const CellEntry*> top_left_;  // per stored area
  uint32_t last_column_ = 0;
};

// The index over one pass of ascending rows, on one thread: what moves with
// the rows (the areas entered and not yet left, the owners of the columns).
class MergedFill {
 public:
  static constexpr uint32_t kNoArea = UINT32_MAX;

  // `areas` must outlive the fill.
  explicit MergedFill(const MergedAreas& areas);

  bool active() const { return areas_.active(); }

  // Brings the index to `row`. REQUIRES: rows ascending from call to call.
  void move_to_row(uint32_t row);

  // The area, by its position in the sheet's stored list, that fills the
  // column in the current row; kNoArea when the cell keeps its own text.
  // REQUIRES: active(), column 1 to last_column.
  uint32_t area_at(uint32_t column) const { return highest_[leaves_ + column - 1]; }

  // The cell stored at the top-left corner of `area`, or nullptr.
  const CellEntry* top_left(uint32_t area) const { return areas_.top_left(area); }

 private:
  using Span = MergedAreas::Span;

  // The columns form a complete binary tree (node 1 the root, node n's
  // children 2n and 2n+1, column c the leaf leaves_ + c - 1). An active area is
  // listed at the few nodes whose columns it covers whole and whose parent's
  // it does not; a column's owner is the lowest area listed on its path.
  // Lists and batches hold positions in the shared spans; owners are areas'
  // stored positions.
  void enter(const Span& span, uint32_t index);
  void leave(const Span& span);
  template <typename Visit>
  void for_each_piece(const Span& span, Visit visit);
  void lower(size_t node, uint32_t area);
  void hand_over(size_t node, uint32_t area, uint32_t best);
  void refresh_above(uint32_t column);
  uint32_t lowest_listed(size_t node);
  // Whether the span at `index` has left: it ended before the current row.
  bool gone(uint32_t index) const { return spans_[index].last_row < row_; }
  // The order of the lists' heaps: the lowest stored position on top.
  bool listed_later(uint32_t a, uint32_t b) const { return spans_[a].area > spans_[b].area; }

  const MergedAreas& areas_;
  const std::vector<Span>& spans_;
  uint32_t row_ = 0;                                    // the current row
  size_t next_entering_ = 0;                            // first of spans_ not yet entered
  std::vector<std::pair<uint32_t, uint32_t>> leaving_;  // min-heap of (last_row, index in spans_)
  std::vector<uint32_t> batch_;                         // scratch: the spans entering or leaving now
  size_t leaves_ = 0;                                   // leaf count of the tree, a power of two
  // Per node: the spans listed there, a heap by stored position that may
  // still hold spans that have left (dropped when they reach the top, or when
  // they are half).
  std::vector<std::vector<uint32_t>> listed_;
  std::vector<uint32_t> live_;  // per node: how many of listed_ have not left
  // Per node: the highest owner among its columns; at the leaves, the owners.
  std::vector<uint32_t> highest_;
};

// The top-left cells of a streamed sheet's areas (MergedAreas built from its
// measure, which holds no cells), found in its windows of complete rows as
// they come. The cells come in order, so an area's top-left cell comes in the
// window of the area's first row, before any cell the area fills; an area
// still to be filled past that window keeps a copy of the cell, its text
// included: memory for the areas open across windows, not for the cells.
// On the one thread that walks the windows, between their walks.
class WindowTopLefts {
 public:
  // `areas`, and `merged` (the sheet's stored areas), must outlive it.
  WindowTopLefts(MergedAreas& areas, const std::vector<MergedArea>& merged)
      : areas_(areas), merged_(merged) {}

  // Before the rows of `window` through `last_row` (complete, indexed) are
  // walked: the top-left cells of the areas that begin there, found in it,
  // and the copies kept from windows before, their texts appended to the
  // window's. False when those do not fit its 32-bit offsets (the sheet's
  // texts, checked to fit when it was measured, have grown since).
  bool enter(SheetData& window, uint32_t last_row);

  // After: copies of the top-left cells of the areas still to be filled past
  // `last_row`; the others let go of. REQUIRES: enter(window, last_row) before.
  void leave(const SheetData& window, uint32_t last_row);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // A top-left cell kept across windows; a Text's text at `text` in text_.
  struct Kept {
    CellEntry cell;
    uint32_t text;
  };
  // An area whose top-left cell was looked for, with the last row it fills
  // and, past the window it began in, its cell's copy in kept_ (or kNone).
  struct Open {
    uint32_t area;
    uint32_t last_row;
    uint32_t kept;
  };

  uint32_t keep(const CellEntry& cell, const SheetData& window);

  MergedAreas& areas_;
  const std::vector<MergedArea>& merged_;
  size_t next_ = 0;         // the first of areas_.spans_ (by first row) not yet looked for
  std::vector<Open> open_;  // their top-left cells in areas_.top_left_
  std::vector<Kept> kept_, kept_next_;
  std::string text_, text_next_;
  // In leave: per copy kept, its index in kept_next_; the window's cells
  // to copy, with the position of their areas in open_.
  std::vector<uint32_t> remap_;
  std::vector<std::pair<const CellEntry*, uint32_t>> fresh_;
};

}  // namespace gridspill
