// Which rows and columns of the selected sheet become output: the extent of
// its non-empty texts, the visible columns, the line of an empty row, and the
// decision for each row number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/arguments.h"
#include "workbook/workbook.h"

namespace gridspill {

// Last column and last row holding non-empty text, taken independently; 0 and
// 0 for a sheet without any.
struct Extent {
  uint32_t last_column = 0;
  uint32_t last_row = 0;
};

Extent find_extent(const Workbook& workbook, const SheetData& sheet);

inline bool keeps_hidden_rows(IncludeHidden value) {
  return value == IncludeHidden::rows || value == IncludeHidden::both;
}
inline bool keeps_hidden_columns(IncludeHidden value) {
  return value == IncludeHidden::columns || value == IncludeHidden::both;
}

// Columns 1..last_column, ascending, less those whose first column record is
// hidden (unless hidden columns are kept). O(records + last_column).
std::vector<uint32_t> visible_columns(std::span<const ColumnInfo> columns, uint32_t last_column,
                                      bool keep_hidden);

// The separator (visible_count - 1) times, then the end of line.
std::string empty_row_line(std::string_view separator, size_t visible_count, std::string_view end_of_line);

enum class RowDecision : uint8_t { Cells, EmptyLine, LeftOut };

// The row decision for ascending row numbers, by a cursor over the sorted row
// records (each a run of rows): constant time per row over the whole loop.
class RowDecider {
 public:
  RowDecider(std::span<const RowInfo> rows, bool keep_hidden) : rows_(rows), keep_hidden_(keep_hidden) {}

  // REQUIRES: `row` is not lower than the row of the previous call.
  RowDecision decide(uint32_t row) {
    if (keep_hidden_) return RowDecision::Cells;
    while (next_ < rows_.size() && rows_[next_].last < row) ++next_;
    if (next_ == rows_.size() || rows_[next_].first > row) return RowDecision::EmptyLine;
    return rows_[next_].hidden ? RowDecision::LeftOut : RowDecision::Cells;
  }

 private:
  std::span<const RowInfo> rows_;
  size_t next_ = 0;
  bool keep_hidden_;
};

// The lines that runs of rows make, for ascending runs: how many of their rows
// a RowDecider would not leave out, found by walking the records, not the
// rows (a sheet may have one value in row 4294967295). O(records) over all
// runs.
class LineCounter {
 public:
  LineCounter(std::span<const RowInfo> rows, bool keep_hidden) : rows_(rows), keep_hidden_(keep_hidden) {}

  // The lines of rows first..last, inclusive. REQUIRES: `first` above the
  // `last` of the previous call.
  uint64_t count(uint64_t first, uint64_t last);

 private:
  std::span<const RowInfo> rows_;
  size_t next_ = 0;  // as RowDecider's: the first record whose last row is not below the row
  bool keep_hidden_;
};

}  // namespace gridspill
