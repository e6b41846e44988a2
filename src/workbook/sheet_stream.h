// A sheet measured rather than kept (SheetContext::measure), read again as it
// is converted: what the second reading needs, and that reading, which hands
// the cells on a window of complete rows at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "workbook/archive.h"
#include "workbook/reader_error.h"
#include "workbook/sheet_reader.h"
#include "workbook/workbook.h"

namespace gridspill {

struct SheetStream {
  std::shared_ptr<const Archive> archive;  // kept open for the second reading
  size_t sheet = 0;                        // its position in Workbook::sheets
  std::string part;
  std::string shared_strings_part;
  std::string styles_part;
  uint64_t style_count = 0;
  SheetMeasure measure;
};

// Whether `sheet` of `workbook` is the one measured to be streamed.
inline bool is_streamed(const Workbook& workbook, const SheetData& sheet) {
  return workbook.stream != nullptr && &workbook.sheets[workbook.stream->sheet] == &sheet;
}

// The extent a measure gives: the last column and row holding a cell whose
// text is not empty, the cells named by shared string index counted by their
// entries' texts in `strings` (the table complete).
void measured_extent(const SheetMeasure& measure, const SharedStrings& strings, uint32_t& last_column,
                     uint32_t& last_row);

// Tests: windows of this many cells, whatever stream_sheet is asked for (0: as asked).
void set_test_window_cells(size_t cells);

// Reads the cells of the sheet of `workbook.stream` again, handing them to
// `full` (Window::full says how) once `window_cells` or more are held and a
// later row begins, and the rest at the end. False from `full` ends the
// reading. The failure of a reading that found none the first time.
// REQUIRES: workbook.stream is set.
std::optional<ReaderError> stream_sheet(const Workbook& workbook, size_t window_cells,
                                        const std::function<bool(SheetData& sheet, uint32_t last_row)>& full);

}  // namespace gridspill
