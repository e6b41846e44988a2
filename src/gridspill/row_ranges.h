// The rows of a sheet as ranges: cut into pieces of like work, each formatted
// on a thread into an output of its own and written by that thread in its
// turn, in order, so that the bytes are those of one pass over the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "error/error.h"
#include "gridspill/output.h"
#include "workbook/workbook.h"

namespace gridspill {

// The rows first_row..last_row, and the lines written before first_row (the
// sequential number of its line, less one).
struct RowRange {
  uint64_t first_row;
  uint64_t last_row;  // 64 bits: a loop must end after row 4294967295
  uint64_t lines_before;
};

// What a stored cell weighs against a row: a field costs some sixteen times
// what a row without cells does (its decision and its empty line).
constexpr uint64_t kCellWeight = 16;

// The work of rows first..last: one for each row and kCellWeight for each
// stored cell.
uint64_t rows_weight(const SheetData& sheet, uint64_t first, uint64_t last);

// Ranges covering first..last in order, each of about `weight` (at least 1)
// of work, their lines_before counted from `first` by the row decision. A
// stretch of `whole_stretch` rows without cells or more goes into one range
// whole, however small the weight: the tests' ranges of a few rows would
// otherwise number one per row on an extent of billions of rows.
std::vector<RowRange> split_rows(const SheetData& sheet, bool keep_hidden_rows, uint64_t first, uint64_t last,
                                 uint64_t weight, uint64_t whole_stretch = UINT64_MAX);

// Formats `range` into `out` on the thread numbered `thread` (0 the calling
// one, which formats a range when no other has taken it). Each thread is
// given its ranges in ascending order. Returns the range's first Error.
using FormatRange = std::function<std::optional<Error>(unsigned thread, const RowRange& range, Output& out)>;

// Formats `ranges` on up to `threads` threads and writes them to `out` in
// order, each from the thread that formatted it (`out` is used by one thread
// at a time, the one whose turn it is). At an Error in a range, what that
// range wrote before it is the last output, the other threads stop, and the
// Error is returned. Every thread started has ended when this returns; a
// failed write stops the process. An allocation that fails in a range, on
// any thread, ends the output as an Error there would, and is thrown here as
// std::bad_alloc once every thread has ended.
std::optional<Error> write_ranges(std::span<const RowRange> ranges, unsigned threads,
                                  const FormatRange& format, Output& out);

}  // namespace gridspill
