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

// One piece of a streamed sheet read again: its cells, and the rows they
// cover (every cell of those rows is among them).
struct StreamPiece {
  size_t index = 0;  // its place in the order
  SheetData cells;   // ascending, one per position, indexed (cell_rows)
  uint64_t first_row = 0;
  uint64_t last_row = 0;  // UINT32_MAX for the last piece
  std::string made;       // what a MakePiece made of it, for its WritePiece
};
// On the thread numbered `worker` (0 the calling one; each given its pieces in
// ascending order): what the piece will write, made once its text was found
// to be the first reading's. False: nothing after this piece is needed.
using MakePiece = std::function<bool(unsigned worker, StreamPiece& piece)>;
// On the calling thread, piece after piece in order. False ends the reading.
using WritePiece = std::function<bool(StreamPiece& piece)>;

// Whether the sheet of `workbook.stream` is read again in pieces
// (stream_pieces): its first reading kept points and row starts to begin them at.
bool streams_in_pieces(const Workbook& workbook);

// Reads the sheet of `workbook.stream` again in pieces that begin at row
// starts its first reading kept, each inflated from the point before it, on up
// to thread_count() threads, some few pieces ahead of the one written. Each piece's text is checked against
// the sizes and CRC-32 kept by the first reading before `make` sees it: a
// difference, or any failure the first reading did not meet, gives a failure
// (the file changed), with nothing of that piece or after it written.
// REQUIRES: streams_in_pieces(workbook).
std::optional<ReaderError> stream_pieces(const Workbook& workbook, const MakePiece& make,
                                         const WritePiece& write);

// Tests: called between the two readings of a streamed sheet (null: none).
void set_test_between_readings(std::function<void()> hook);

// Reads the cells of the sheet of `workbook.stream` again, handing them to
// `full`, indexed (cell_rows; Window::full says the rest), once
// `window_cells` or more are held and a later row begins, and the rest at
// the end; in pieces (stream_pieces), a piece at a time, whatever
// `window_cells`. False from `full` ends the reading. The failure of a
// reading that found none the first time (cells out of order included).
// REQUIRES: workbook.stream is set.
std::optional<ReaderError> stream_sheet(const Workbook& workbook, size_t window_cells,
                                        const std::function<bool(SheetData& sheet, uint32_t last_row)>& full);

}  // namespace gridspill
