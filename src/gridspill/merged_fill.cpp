// The merged-fill index: areas enter at their first row, leave after their
// last, and the column owners are repainted when that set changes.
#include "gridspill/merged_fill.h"

#include <algorithm>

namespace gridspill {

MergedFill::MergedFill(const SheetData& sheet, FillMergedCells option, uint32_t last_column)
    : owner_(size_t{last_column} + 1, kNoArea), top_left_(sheet.merged.size(), nullptr) {
  if (option == FillMergedCells::none) return;
  for (uint32_t i = 0; i < sheet.merged.size(); ++i) {
    const MergedArea& area = sheet.merged[i];
    // An area missing a bound (a single cell, whole rows or whole columns) is
    // passed over: it matches no cell and the conversion goes on.
    if (!area.start_column || !area.start_row || !area.end_column || !area.end_row) continue;
    Span span{i, *area.start_row, *area.end_row, *area.start_column, *area.end_column};
    if (span.first_row > span.last_row || span.first_column > span.last_column) continue;  // holds no cell
    if (option == FillMergedCells::horizontal) span.last_row = span.first_row;
    if (option == FillMergedCells::vertical) span.last_column = span.first_column;
    if (span.first_column > last_column) continue;
    span.last_column = std::min(span.last_column, last_column);
    top_left_[i] = find_cell(sheet, *area.start_column, *area.start_row);
    areas_.push_back(span);
  }
  std::stable_sort(areas_.begin(), areas_.end(),
                   [](const Span& a, const Span& b) { return a.first_row < b.first_row; });
}

void MergedFill::move_to_row(uint32_t row) {
  size_t before = active_.size();
  std::erase_if(active_, [row](const Span& span) { return span.last_row < row; });
  bool changed = active_.size() != before;
  for (; next_entering_ < areas_.size() && areas_[next_entering_].first_row <= row; ++next_entering_) {
    if (areas_[next_entering_].last_row < row) continue;  // ended before the loop reached it
    active_.push_back(areas_[next_entering_]);
    changed = true;
  }
  if (changed) rebuild();
}

void MergedFill::rebuild() {
  // Only the columns painted last time are cleared: a rebuild costs the widths
  // of the areas involved, not the width of the sheet.
  for (const Span& span : painted_)
    std::fill(owner_.begin() + span.first_column, owner_.begin() + span.last_column + 1, kNoArea);
  std::sort(active_.begin(), active_.end(), [](const Span& a, const Span& b) { return a.area < b.area; });
  // Painted last to first, so the first area in stored order owns a shared column.
  for (auto span = active_.rbegin(); span != active_.rend(); ++span)
    std::fill(owner_.begin() + span->first_column, owner_.begin() + span->last_column + 1, span->area);
  painted_ = active_;
}

}  // namespace gridspill
