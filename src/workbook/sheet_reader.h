// The reader of one worksheet part into its SheetData, with what it is given
// (SheetContext) and what it leaves for the end of the sheet (SheetLinks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "workbook/archive.h"
#include "workbook/reader_error.h"
#include "workbook/workbook.h"
#include "workbook/xml.h"

namespace gridspill {

// Where a second reading of a sheet (stream_sheet) hands its cells on.
struct Window {
  // Handed on once this many are held and a cell of a later row comes.
  size_t cells;
  // Called with the sheet holding the cells of the rows up to `last_row`,
  // complete, ascending, and their texts; they are let go of afterwards.
  // False ends the reading.
  std::function<bool(SheetData& sheet, uint32_t last_row)> full;
};

// How far apart a measured sheet's points are kept, for a part declaring
// `declared` bytes: 2 MiB, or more to keep some 1024 of them at most (each
// holds the inflate's state, packed to some 12 KiB); under the tests' small
// pieces, about 64.
uint64_t resume_spacing(uint64_t declared);

// A row start tag where a measured sheet's second reading may begin a piece:
// read with the elements open that were open at the first one kept (never
// closed since) and nothing else going on.
struct ResumeRow {
  uint64_t offset = 0;  // of its '<' in the part's text
  // The number of the row element before it (0: none), which numbers a row
  // without r.
  uint32_t previous_row = 0;
  // The rows of the cells read last before it and first after it (0: none):
  // a piece may begin here when the first is below the second.
  uint32_t row_before = 0;
  uint32_t row_after = 0;
};

// What the reading of a measured sheet (SheetContext::measure) finds of its
// cells for a conversion that reads them again as it writes them.
struct SheetMeasure {
  // Set by a measured sheet's reading that could measure it.
  bool measured = false;
  uint64_t cells = 0;  // read, repeated positions included
  // The cells' positions came in order, each after the one before it; and
  // nothing else kept them from being measured (shared string indexes too
  // many to follow, or another sheet part).
  bool ordered = true;
  uint64_t last_key = 0;  // (row << 32) | column of the cell read last; 0 before the first
  // The highest row and column of a cell whose text is not empty, over the
  // cells whose emptiness was known as they were read...
  uint32_t last_row = 0;
  uint32_t last_column = 0;
  // ...and per shared string index named while the shared strings were still
  // being read, the highest row and column of the cells naming it (column 0:
  // none), which count once the entry's text is known not to be empty.
  std::vector<uint32_t> shared_rows;
  std::vector<uint32_t> shared_columns;
  // Where the inflate can go on from, some resume_spacing() apart, and the row
  // starts past each multiple of it (and past the most a call of the inflate
  // makes), where the second reading's pieces begin.
  std::vector<InflatePoint> points;
  std::vector<TextMark> marks;
  std::vector<ResumeRow> resume_rows;
};

// What a sheet's reading leaves for the end of the sheet (finish_sheet, in
// workbook.h): its hyperlinks, and what its shared-string cells need once the
// shared strings are known.
struct SheetLinks {
  std::vector<uint64_t> positions;  // (row << 32) | column of each hyperlink
  // Read without the shared kinds: one past the highest shared string index
  // named (UINT64_MAX after an index that is no number), and whether a cell
  // named several, of which the last naming text or runs counts. Either calls
  // for reading the sheet again with the kinds, which gives its failure.
  uint64_t shared_limit = 0;
  bool shared_repeated = false;
  // The cells were left ascending, one per position, with cell_rows indexing
  // them (finish_sheet's `indexed`).
  bool indexed = false;
  // The first cell read once the kinds came (SheetContext::kinds_when_read):
  // only the cells before it wait for resolve_shared_kinds. SIZE_MAX: they
  // did not come while the sheet was read.
  size_t kinds_from = SIZE_MAX;
  // A sheet only checked (SheetContext::check_only): the bytes of text that
  // its texts would hold so far, for their 4 GiB limit.
  uint64_t checked_text = 0;
  // The cells it would hold at most (those read, those its hyperlinks add).
  uint64_t checked_cells = 0;
  SheetMeasure measure;  // a measured sheet's
  // A kept sheet's reading stopped at SheetContext::keep_at_most.
  bool over_budget = false;
};

// A part smaller than this is read whole: cutting it would save little.
inline constexpr uint64_t kPiecesMinimum = 4 << 20;

struct SheetContext {
  const Archive& archive;
  // What each shared string makes of a cell: SharedRuns, SharedPlain, or
  // Blank for an entry with neither. One byte each, so the lookup of a cell
  // stays in cache where the entries themselves would not. Null while the
  // shared strings are still being read: a shared-string cell then holds its
  // index as SharedPlain until resolve_shared_kinds.
  const std::vector<StoredKind>* shared_kinds;
  std::string_view shared_strings_part;  // named in messages; empty when the workbook has none
  // The styles part, and the number of its cell formats (the xf entries of
  // cellXfs) that a style index must stay below. Without a styles part
  // (styles_part empty) an index is checked for its syntax only, and
  // style_count is above any index that parses.
  std::string_view styles_part;
  uint64_t style_count;
  // Whether the common row and cell shapes are read in place, and values of
  // digits apart; off, the tokenizer reads every element and the general
  // rules every value, so that the two readings can be compared.
  bool common_shapes = true;
  // A part this large, or larger, is read in pieces on several threads when
  // threads are to be had (read_sheet_in_pieces, sheet_pieces.h).
  uint64_t pieces_from = kPiecesMinimum;
  // While shared_kinds is null, where the kinds appear once the shared
  // strings beside the sheets are read (or null): a sheet's reading takes
  // them as soon as they are there, and the cells read after that are given
  // their kinds as they are read or joined.
  const std::atomic<const std::vector<StoredKind>*>* kinds_when_read = nullptr;
  // The sheet is checked, not kept: read with every check and failure of a
  // reading that keeps it, it holds no cell, text or record afterwards (its
  // name alone), as nothing will read them.
  bool check_only = false;
  // With check_only: the sheet keeps its row and column records and its
  // merged areas, and its cells are measured (SheetLinks::measure), so that
  // it can be converted by reading its cells again (stream_sheet). Its part
  // is read whole, on one thread. `shared_strings`: the table, complete once
  // the kinds are known.
  bool measure = false;
  const SharedStrings* shared_strings = nullptr;
  // A kept sheet whose cells and texts pass this many bytes is measured
  // instead (read again as with `measure`), and so streamed: the declared
  // size that chose to keep it is not to be trusted.
  uint64_t keep_at_most = UINT64_MAX;
  // A reading of cells again (stream_sheet, in windows or in pieces): the
  // first reading's records are the view's, so none are kept.
  bool again = false;
  // With `again`, in windows: the cells are handed on, rows complete, to
  // `window` each time it holds `window_cells` or more.
  struct Window* window = nullptr;
};

// The kinds published through context.kinds_when_read so far, or null.
inline const std::vector<StoredKind>* late_kinds(const SheetContext& context) {
  return context.kinds_when_read == nullptr ? nullptr
                                            : context.kinds_when_read->load(std::memory_order_acquire);
}

// One piece of a worksheet part's text, read apart from the others: the
// first starts at the part's beginning, the last ends at its end, and every
// other starts with `prefix` bytes of start tags that open the elements the
// pieces before it left open.
struct SheetPiece {
  std::string_view text;
  size_t prefix = 0;
  size_t prefix_depth = 0;
  bool first = false;
  bool last = false;
  // Set by the reading of a piece before the last, when it ended with only
  // the elements of its prefix open (the first: any elements, then named by
  // open_tags, their start tags) and nothing else going on: the next piece
  // then goes on where it stopped.
  bool joinable = false;
  std::string open_tags;
  size_t open_depth = 0;
  // Set: the text comes from it (prefix included, `source_size` bytes or
  // about) rather than from `text`. Not for a first piece.
  ByteSource source;
  uint64_t source_size = 0;
  // A piece that begins at a ResumeRow: the number of the row element before
  // it (0: none), which a row without r goes on from.
  bool resumed = false;
  uint32_t previous_row = 0;
};

// Reads `piece` of worksheet part `part` into `sheet` and `links`, as
// read_sheet_part would read it in its place. A piece before the last fails
// (with a meaningless failure) wherever the next one could not go on from it
// alone; the whole part must then be read by read_sheet_part.
std::optional<ReaderError> read_sheet_piece(const SheetContext& context, std::string_view part,
                                            SheetPiece& piece, SheetData& sheet, SheetLinks& links);

// Gives cells of a sheet read without the shared kinds their kind (all of
// them, or a range at a time). A cell given its kind already is left as it is.
// REQUIRES: the sheet's shared_limit is at most kinds.size().
void resolve_shared_kinds(std::span<CellEntry> cells, const std::vector<StoredKind>& kinds);

// The kinds, when they came while the sheet was read (context.kinds_when_read),
// given to the cells read before them, before finish_sheet changes their
// order: links.kinds_from is then 0. Nothing when they did not come, or when
// the sheet names an entry past them (it is read again with the kinds).
void take_late_kinds(const SheetContext& context, SheetData& sheet, SheetLinks& links);

// Reads a worksheet part again, with context.window: its cells, and their
// texts, are handed on to the window and let go of (`sheet` holds no more at a
// time than a window and a row), up to the end or until the window ends it.
// The failure of the part, if any (a reading of it that gave none before: a
// changed file).
std::optional<ReaderError> read_sheet_window(const SheetContext& context, std::string_view part,
                                             SheetData& sheet, SheetLinks& links);

// Reads one worksheet part into `sheet` (adding to what it holds).
std::optional<ReaderError> read_sheet_part(const SheetContext& context, std::string_view part,
                                           SheetData& sheet, SheetLinks& links);

// How many cells a sheet's reading reserves when it holds `size` and has read
// `consumed` of the part's `declared` bytes: what the rest of the part will
// likely need, judged from the cells per byte so far, so that a large sheet
// is copied about once and its peak memory stays near its final size. At
// most eightfold per step: the declared size is not to be trusted.
uint64_t cells_to_reserve(uint64_t size, uint64_t consumed, uint64_t declared);

}  // namespace gridspill
