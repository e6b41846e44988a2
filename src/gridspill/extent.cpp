// The extent, the visible columns and the empty-row line.
#include "gridspill/extent.h"

#include <algorithm>

#include "platform/processors.h"
#include "platform/task_group.h"

namespace gridspill {

namespace {

// The widest column of a cell of `cells` whose text is not empty. Only a
// cell beyond the widest column so far can widen it: most cells are passed
// by one compare, and their shared strings are never looked up (the lookups
// took half of this pass).
uint32_t widest_column(const SharedStrings& strings, std::span<const CellEntry> cells) {
  uint32_t widest = 0;
  for (const CellEntry& cell : cells)
    if (cell.column > widest && !has_empty_value(strings, cell)) widest = cell.column;
  return widest;
}

// Below this many cells the pass runs on the calling thread alone: it reads
// memory at some 15 GB/s, a millisecond for these, about what starting the
// helpers costs.
constexpr size_t kThreadedExtentCells = size_t{1} << 20;

}  // namespace

Extent find_extent(const Workbook& workbook, const SheetData& sheet) {
  Extent extent;
  const TrivialArray<CellEntry>& cells = sheet.cells;
  // Cells are sorted by row: the last row is that of the last non-empty cell.
  size_t i = cells.size();
  while (i > 0 && has_empty_value(workbook.shared_strings, cells[i - 1])) --i;
  if (i == 0) return extent;
  extent.last_row = cells[i - 1].row;
  const std::span<const CellEntry> counted(cells.data(), i);
  const unsigned threads = thread_count();
  if (threads == 1 || (i < kThreadedExtentCells && test_piece_size() == 0)) {
    extent.last_column = widest_column(workbook.shared_strings, counted);
    return extent;
  }
  // The widest of the parts' widest columns: the same whatever the split.
  std::vector<uint32_t> widest(threads, 0);
  {
    TaskGroup group(threads);
    for (size_t part = 0; part < threads; ++part) {
      group.run([&, part] {
        const size_t begin = i * part / threads, end = i * (part + 1) / threads;
        widest[part] = widest_column(workbook.shared_strings, counted.subspan(begin, end - begin));
      });
    }
    group.wait();
  }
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
