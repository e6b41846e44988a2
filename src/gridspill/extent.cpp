// The extent, the visible columns and the empty-row line.
#include "gridspill/extent.h"

#include <algorithm>

#include "platform/processors.h"
#include "platform/task_group.h"

namespace gridspill {

namespace {

// More cells than this are looked at in ranges on several threads.
constexpr size_t kExtentRange = size_t{1} << 19;

// The widest column of the cells holding non-empty text. Only a cell beyond
// the widest so far can widen it: most cells are passed by one compare, and
// their shared strings are never looked up (the lookups took half of this pass).
uint32_t widest_column(const SharedStrings& strings, std::span<const CellEntry> cells) {
  uint32_t widest = 0;
  for (const CellEntry& cell : cells)
    if (cell.column > widest && !has_empty_value(strings, cell)) widest = cell.column;
  return widest;
}

}  // namespace

Extent find_extent(const Workbook& workbook, const SheetData& sheet) {
  Extent extent;
  const std::vector<CellEntry>& cells = sheet.cells;
  // Cells are sorted by row: the last row is that of the last non-empty cell.
  size_t i = cells.size();
  while (i > 0 && has_empty_value(workbook.shared_strings, cells[i - 1])) --i;
  if (i == 0) return extent;
  extent.last_row = cells[i - 1].row;
  std::span<const CellEntry> written(cells.data(), i);
  const size_t ranges = std::min<size_t>(thread_count(), i / kExtentRange);
  if (ranges <= 1) {
    extent.last_column = widest_column(workbook.shared_strings, written);
    return extent;
  }
  std::vector<uint32_t> widest(ranges, 0);
  {
    TaskGroup group(static_cast<unsigned>(ranges));
    const size_t each = i / ranges + 1;
    for (size_t r = 0; r < ranges; ++r) {
      std::span<const CellEntry> range = written.subspan(std::min(r * each, i));
      range = range.first(std::min(each, range.size()));
      group.run(
          [&workbook, range, &slot = widest[r]] { slot = widest_column(workbook.shared_strings, range); });
    }
  }  // every range looked at here
  extent.last_column = *std::max_element(widest.begin(), widest.end());
  return extent;
}

std::vector<uint32_t> visible_columns(std::span<const ColumnInfo> columns, uint32_t last_column,
                                      bool keep_hidden) {
  std::vector<uint32_t> visible;
  if (keep_hidden || columns.empty()) {
    visible.resize(last_column);
    for (uint32_t c = 1; c <= last_column; ++c) visible[c - 1] = c;
    return visible;
  }
  // Records are painted in stored order onto the columns not yet decided, so
  // the first record covering a column decides it. `next[c]` leads to the
  // lowest undecided column at or after c (path halving keeps it near O(1)).
  std::vector<uint32_t> next(size_t{last_column} + 2);
  for (size_t c = 0; c < next.size(); ++c) next[c] = static_cast<uint32_t>(c);
  auto undecided_from = [&next](uint32_t c) {
    while (next[c] != c) c = next[c] = next[next[c]];
    return c;
  };
  std::vector<bool> hidden(size_t{last_column} + 1, false);
  for (const ColumnInfo& record : columns) {
    uint32_t first = std::max<uint32_t>(record.first, 1);
    uint32_t last = std::min(record.last, last_column);
    for (uint32_t c = first <= last ? undecided_from(first) : last + 1; c <= last;
         c = undecided_from(c + 1)) {
      hidden[c] = record.hidden;
      next[c] = c + 1;
    }
    if (undecided_from(1) > last_column) break;  // every column decided
  }
  visible.reserve(last_column);
  for (uint32_t c = 1; c <= last_column; ++c)
    if (!hidden[c]) visible.push_back(c);
  return visible;
}

std::string empty_row_line(std::string_view separator, size_t visible_count, std::string_view end_of_line) {
  std::string line;
  for (size_t i = 1; i < visible_count; ++i) line.append(separator);
  line.append(end_of_line);
  return line;
}

// A row's decision comes from the first record whose last row is not below
// it: inside that record's rows by its flag, before its first row an empty
// line. Both hold for a whole stretch of rows, counted at once.
uint64_t LineCounter::count(uint64_t first, uint64_t last) {
  if (first > last) return 0;
  if (keep_hidden_) return last - first + 1;
  uint64_t lines = 0;
  for (uint64_t row = first; row <= last;) {
    while (next_ < rows_.size() && rows_[next_].last < row) ++next_;
    if (next_ == rows_.size()) return lines + (last - row + 1);
    const RowInfo& record = rows_[next_];
    if (record.first > row) {  // empty lines up to the record's first row (or its last, if lower)
      const uint64_t end = std::min<uint64_t>(std::min(record.first - 1, record.last), last);
      lines += end - row + 1;
      row = end + 1;
      continue;
    }
    const uint64_t end = std::min<uint64_t>(record.last, last);
    if (!record.hidden) lines += end - row + 1;
    row = end + 1;
  }
  return lines;
}

}  // namespace gridspill
