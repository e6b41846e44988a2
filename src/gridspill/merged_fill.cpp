// The merged areas as applied, and the fill index: areas enter at their first
// row and leave after their last; each entry or exit rewrites only the
// columns whose owner it changes. And a streamed sheet's top-left cells.
#include "gridspill/merged_fill.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace gridspill {

MergedAreas::MergedAreas(const SheetData& sheet, FillMergedCells option, uint32_t last_column)
    : top_left_(sheet.merged.size(), nullptr), last_column_(last_column) {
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
    span.first_column = std::max(span.first_column, 1u);  // no cell has column 0
    span.last_column = std::min(span.last_column, last_column);
    top_left_[i] = find_cell(sheet, *area.start_column, *area.start_row);
    spans_.push_back(span);
  }
  std::stable_sort(spans_.begin(), spans_.end(),
                   [](const Span& a, const Span& b) { return a.first_row < b.first_row; });
}

MergedFill::MergedFill(const MergedAreas& areas) : areas_(areas), spans_(areas.spans_) {
  if (!areas.active()) return;
  leaves_ = std::bit_ceil(size_t{areas.last_column_});
  listed_.resize(2 * leaves_);
  live_.assign(2 * leaves_, 0);
  highest_.assign(2 * leaves_, kNoArea);
}

void MergedFill::move_to_row(uint32_t row) {
  row_ = row;  // the spans that ended before it are gone from here on
  if ((leaving_.empty() || leaving_.front().first >= row) &&
      (next_entering_ == spans_.size() || spans_[next_entering_].first_row > row))
    return;  // the rows between changes
  const auto later_end = std::greater<>();
  // All that leave are taken first and go from the last in stored order to
  // the first: a column is then rewritten once, with the owner that stays,
  // however many of its owners leave together.
  while (!leaving_.empty() && leaving_.front().first < row) {
    std::pop_heap(leaving_.begin(), leaving_.end(), later_end);
    batch_.push_back(leaving_.back().second);
    leaving_.pop_back();
  }
  auto stored_order = [this](uint32_t a, uint32_t b) { return spans_[a].area < spans_[b].area; };
  if (batch_.size() > 1) std::sort(batch_.begin(), batch_.end(), stored_order);
  for (auto index = batch_.rbegin(); index != batch_.rend(); ++index) leave(spans_[*index]);
  batch_.clear();
  // Those that enter go first to last in stored order, for the same reason.
  for (; next_entering_ < spans_.size() && spans_[next_entering_].first_row <= row; ++next_entering_)
    if (spans_[next_entering_].last_row >= row)  // else it ended before the loop reached it
      batch_.push_back(static_cast<uint32_t>(next_entering_));
  if (batch_.size() > 1) std::sort(batch_.begin(), batch_.end(), stored_order);
  for (uint32_t index : batch_) {
    enter(spans_[index], index);
    leaving_.emplace_back(spans_[index].last_row, index);
    std::push_heap(leaving_.begin(), leaving_.end(), later_end);
  }
  batch_.clear();
}

// Calls visit(node) for each node of the tree whose columns the span covers
// whole and its parent's not: at most two per level.
template <typename Visit>
void MergedFill::for_each_piece(const Span& span, Visit visit) {
  for (size_t l = leaves_ + span.first_column - 1, r = leaves_ + span.last_column; l < r; l >>= 1, r >>= 1) {
    if (l & 1) visit(l++);
    if (r & 1) visit(--r);
  }
}

// The parents of the pieces all lie above the span's first or last column.
void MergedFill::refresh_above(uint32_t column) {
  for (size_t node = (leaves_ + column - 1) >> 1; node != 0; node >>= 1)
    highest_[node] = std::max(highest_[2 * node], highest_[2 * node + 1]);
}

void MergedFill::enter(const Span& span, uint32_t index) {
  auto later = [this](uint32_t a, uint32_t b) { return listed_later(a, b); };
  for_each_piece(span, [&](size_t node) {
    listed_[node].push_back(index);
    std::push_heap(listed_[node].begin(), listed_[node].end(), later);
    ++live_[node];
    lower(node, span.area);
  });
  refresh_above(span.first_column);
  if (span.last_column != span.first_column) refresh_above(span.last_column);
}

void MergedFill::leave(const Span& span) {
  for_each_piece(span, [&](size_t node) {
    // A list half made of areas that have left is cleaned, so the lists stay
    // as long as the areas they hold.
    std::vector<uint32_t>& list = listed_[node];
    --live_[node];
    if (list.size() > 2 * size_t{live_[node]} + 8) {
      std::erase_if(list, [this](uint32_t index) { return gone(index); });
      std::make_heap(list.begin(), list.end(), [this](uint32_t a, uint32_t b) { return listed_later(a, b); });
    }
    if (highest_[node] < span.area) return;  // it owns no column here
    uint32_t best = kNoArea;
    for (size_t up = node >> 1; up != 0; up >>= 1) best = std::min(best, lowest_listed(up));
    hand_over(node, span.area, best);
  });
  refresh_above(span.first_column);
  if (span.last_column != span.first_column) refresh_above(span.last_column);
}

// The entering `area` takes the columns under `node` whose owner comes after
// it; subtrees owned wholly by earlier areas are not entered.
void MergedFill::lower(size_t node, uint32_t area) {
  if (highest_[node] <= area) return;
  if (node >= leaves_) {
    highest_[node] = area;
    return;
  }
  lower(2 * node, area);
  lower(2 * node + 1, area);
  highest_[node] = std::max(highest_[2 * node], highest_[2 * node + 1]);
}

// The columns under `node` that the leaving `area` owned go to the lowest
// area listed on their path (`best` holds it for the path above `node`).
// Every owner there is `area` or earlier, so a subtree whose highest owner
// is earlier is not entered.
void MergedFill::hand_over(size_t node, uint32_t area, uint32_t best) {
  if (highest_[node] < area) return;
  best = std::min(best, lowest_listed(node));
  if (node >= leaves_) {
    highest_[node] = best;
    return;
  }
  hand_over(2 * node, area, best);
  hand_over(2 * node + 1, area, best);
  highest_[node] = std::max(highest_[2 * node], highest_[2 * node + 1]);
}

uint32_t MergedFill::lowest_listed(size_t node) {
  std::vector<uint32_t>& list = listed_[node];
  while (!list.empty() && gone(list.front())) {
    std::pop_heap(list.begin(), list.end(), [this](uint32_t a, uint32_t b) { return listed_later(a, b); });
    list.pop_back();
  }
  return list.empty() ? kNoArea : spans_[list.front()].area;
}

bool WindowTopLefts::enter(SheetData& window, uint32_t last_row) {
  // The copies' texts go after the window's own: its cells' offsets stay.
  const uint64_t base = window.text.size();
  if (base + text_.size() > UINT32_MAX) return false;
  window.text.append(text_);
  for (Kept& kept : kept_)
    if (kept.cell.stored() == StoredKind::Text)
      kept.cell.set_text(TextRef{static_cast<uint32_t>(base + kept.text), kept.cell.value.text.length});
  const std::vector<MergedAreas::Span>& spans = areas_.spans_;
  for (; next_ < spans.size() && spans[next_].first_row <= last_row; ++next_) {
    const MergedArea& area = merged_[spans[next_].area];
    areas_.top_left_[spans[next_].area] = find_cell(window, *area.start_column, *area.start_row);
    open_.push_back(Open{spans[next_].area, spans[next_].last_row, kNone});
  }
  return true;
}

void WindowTopLefts::leave(const SheetData& window, uint32_t last_row) {
  // Every top-left cell is in the window now: a cell of its own, or a copy
  // whose text enter appended to its text.
  kept_next_.clear();
  text_next_.clear();
  remap_.assign(kept_.size(), kNone);
  fresh_.clear();
  size_t still = 0;
  for (Open open : open_) {
    const CellEntry* top_left = areas_.top_left_[open.area];
    areas_.top_left_[open.area] = nullptr;    // until the copies stop moving, below
    if (open.last_row <= last_row) continue;  // filled no more
    if (top_left == nullptr) {
      open.kept = kNone;
    } else if (open.kept != kNone) {  // a copy from a window before, kept once however many share it
      uint32_t& kept = remap_[open.kept];
      if (kept == kNone) kept = keep(*top_left, window);
      open.kept = kept;
    } else {
      fresh_.emplace_back(top_left, static_cast<uint32_t>(still));
    }
    open_[still++] = open;
  }
  open_.resize(still);
  // A cell of this window at the corner of several areas is copied once.
  std::sort(fresh_.begin(), fresh_.end());
  const CellEntry* previous = nullptr;
  uint32_t kept = kNone;
  for (const auto& [cell, open] : fresh_) {
    if (cell != previous) kept = keep(*cell, window);
    previous = cell;
    open_[open].kept = kept;
  }
  kept_.swap(kept_next_);
  text_.swap(text_next_);
  for (const Open& open : open_)
    if (open.kept != kNone) areas_.top_left_[open.area] = &kept_[open.kept].cell;
}

// A copy of `cell` of `window` in kept_next_, its text in text_next_.
uint32_t WindowTopLefts::keep(const CellEntry& cell, const SheetData& window) {
  Kept kept{cell, 0};
  if (cell.stored() == StoredKind::Text) {
    kept.text = static_cast<uint32_t>(text_next_.size());
    text_next_.append(window.text, cell.value.text.offset, cell.value.text.length);
  }
  kept_next_.push_back(kept);
  return static_cast<uint32_t>(kept_next_.size() - 1);
}

}  // namespace gridspill
