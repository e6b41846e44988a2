// The row loop as a template over where standard output goes: rows.cpp
// compiles the copy for a pipe or a file and rows_terminal.cpp the one for a
// terminal, each in its own unit so that neither changes how the other is
// optimized (together in one unit, the pipe copy ran more instructions).
#pragma once

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/extent.h"
#include "gridspill/field.h"
#include "gridspill/merged_fill.h"
#include "gridspill/output.h"
#include "gridspill/row_ranges.h"
#include "gridspill/row_walk.h"
#include "gridspill/value.h"
#include "platform/platform.h"
#include "platform/processors.h"
#include "text/utf8.h"
#include "workbook/sheet_stream.h"
#include "workbook/workbook.h"

namespace gridspill::row_loop {

inline void write_number(Output& out, uint64_t number) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.write(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// The Error for a field that failed `problem`, naming `cell` by its reference.
Error field_error(const CellEntry& cell, FieldProblem problem);

// Writes the field of one stored cell straight from its stored kind: no
// CellContent is built (that and its call took a fifth of the loop). The
// terminal copy writes the cleaned text through the notation of control
// characters: the checks have run on the stored text by then.
template <OutputDevice kDevice>
class FieldWriter {
 public:
  // `shared_passes`: for each shared string, whether its field is its text
  // unchanged (nonzero), or empty when not decided beforehand.
  FieldWriter(const Workbook& workbook, const SheetData& sheet, FieldCleaner& cleaner,
              std::span<const uint8_t> shared_passes, Output& out)
      : out_(out),
        strings_(workbook.shared_strings),
        sheet_text_(sheet.text.data()),
        cleaner_(cleaner),
        shared_passes_(shared_passes.empty() ? nullptr : shared_passes.data()),
        numbers_pass_(cleaner.numbers_pass()),
        fetches_ahead_(!strings_.entries.empty()),
        entry_rows_(rows_holding(sheet, kEntryAhead, 2)),
        text_rows_(rows_holding(sheet, kTextAhead, 1)) {}

  // The text the field of `cell` is cleaned from: a number formatted into
  // this writer's buffer (valid until the next call), any other kind viewed.
  std::string_view text_of(const CellEntry& cell) {
    if (cell.stored() == StoredKind::Number)
      return std::string_view(buffer_.bytes, number_text(cell, buffer_.bytes));
    return stored_text(strings_, sheet_text_, cell);
  }

  // `source` is the cell whose text fills the field; nullptr is an empty text.
  [[gnu::always_inline]] FieldProblem write(const CellEntry* source) {
    std::string_view text;
    if (source) {
      if (source->stored() != StoredKind::Number) {
        text = stored_text(strings_, sheet_text_, *source);
        if (is_shared(*source) && shared_passes_ != nullptr && shared_passes_[source->value.shared] != 0) {
          write_field(text);  // known to go through unchanged: no scan
          return FieldProblem::None;
        }
      } else if (numbers_pass_) {  // the common case: formatted in place, no scan
        char* at = out_.room(kNumberTextCapacity);
        out_.commit(at + number_text(*source, at));
        return FieldProblem::None;
      } else
        text = text_of(*source);
    }
    std::string_view field;
    if (FieldProblem problem = cleaner_.clean(text, field); problem != FieldProblem::None) return problem;
    write_field(field);
    return FieldProblem::None;
  }

  // Shared strings are read in random order, each a cache miss: when a row
  // is written, the entries of the cells some 64 cells on and the texts of
  // those some 32 on are fetched early, the entries by then in cache (mixed
  // sheet: +30%; 64 and 32 measured best against 16 and 8 and against 128
  // and 64). Whole rows at a time, rows ahead by the sheet's mean row width:
  // the walk over a row's cells pays nothing for it.
  void prefetch_rows(std::span<const CellEntry> cells, std::span<const CellRow> rows, size_t row) const {
    if (!fetches_ahead_) return;  // no shared strings: a sheet of inline texts pays one test a row
    if (row + entry_rows_ < rows.size()) {
      const CellRow& ahead = rows[row + entry_rows_];
      for (size_t k = ahead.begin; k < ahead.end; ++k)
        if (is_shared(cells[k])) platform::prefetch(&strings_.entries[cells[k].value.shared]);
    }
    if (row + text_rows_ < rows.size()) {
      const CellRow& ahead = rows[row + text_rows_];
      for (size_t k = ahead.begin; k < ahead.end; ++k)
        if (is_shared(cells[k]))
          platform::prefetch(strings_.text.data() + strings_.entries[cells[k].value.shared].offset);
    }
  }

 private:
  void write_field(std::string_view field) {
    if constexpr (kDevice == OutputDevice::terminal)
      out_.write_shown(field);
    else
      out_.write(field);
  }

  static constexpr size_t kEntryAhead = 64, kTextAhead = 32;  // in cells
  static bool is_shared(const CellEntry& cell) {
    return cell.stored() == StoredKind::SharedPlain || cell.stored() == StoredKind::SharedRuns;
  }
  // Rows that hold about `cells_ahead` cells of `sheet`, at least `least`.
  static size_t rows_holding(const SheetData& sheet, size_t cells_ahead, size_t least) {
    const size_t width =
        std::max<size_t>(1, sheet.cells.size() / std::max<size_t>(1, sheet.cell_rows.size()));
    return std::max(least, (cells_ahead + width - 1) / width);
  }

  Output& out_;
  const SharedStrings& strings_;
  const char* sheet_text_;
  FieldCleaner& cleaner_;
  const uint8_t* shared_passes_;  // null: every text is cleaned
  bool numbers_pass_;
  bool fetches_ahead_;
  size_t entry_rows_, text_rows_;  // how far ahead, in rows holding cells
  ValueBuffer buffer_;
};

// What every row of the loop shares, decided once before the first row.
struct LoopPlan {
  Extent extent;
  std::vector<uint32_t> columns;  // the visible ones, ascending
  std::string separator;          // its UTF-8 bytes: what the cell texts are checked for
  // What is written between fields and after each line: the user's bytes,
  // on a terminal with their control characters in notation, so that no
  // cell text can finish a sequence they begin. The empty line is built of them.
  std::string written_separator;
  std::string end_of_line;
  std::string empty_line;
  // For each shared string, whether cleaning leaves its text as it is: the
  // row loop then writes it without scanning it again for every cell that
  // names it (on mixed sheets a third of the cells). Empty when the sheet has
  // too few cells for this pass over the whole table to pay.
  std::vector<uint8_t> shared_passes;
  // The merged areas as the fill applies them: built once, read by every
  // thread's fill (a copy per thread cost 34 bytes an area each).
  MergedAreas merged;
};

// The plan for `sheet` written to `device`, or the Error of the check of
// skip_rows. Without `for_text` (fields delivered whole, not written as
// lines) no shared_passes.
std::optional<Error> plan_loop(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
                               OutputDevice device, LoopPlan& plan, bool for_text = true);

// What the loop keeps from row to row besides its cursors: what moves with
// the rows, built once per thread, then moved only forward, from range to
// range. `plan` must outlive it.
struct LoopState {
  LoopState(const Arguments& arguments, const SheetData& sheet, const LoopPlan& plan)
      : fill(plan.merged),
        decider(sheet.rows, keeps_hidden_rows(arguments.include_hidden)),
        cleaner(arguments, plan.separator) {}

  MergedFill fill;
  RowDecider decider;
  FieldCleaner cleaner;
};

// The sink of the row walk (row_walk.h) that writes a line: the row-number
// prefix, the separators, each field cleaned and checked, the end of line.
template <OutputDevice kDevice>
class LineSink {
 public:
  LineSink(const Arguments& arguments, const LoopPlan& plan, FieldWriter<kDevice>& writer, Output& out)
      : arguments_(arguments),
        plan_(plan),
        writer_(writer),
        out_(out),
        separator_(plan.written_separator),
        one_byte_separator_(plan.written_separator.size() == 1) {}

  void begin_line(uint32_t row, uint64_t line) {
    if (arguments_.number_rows != NumberRows::none) {
      write_number(out_, arguments_.number_rows == NumberRows::sequential ? line : row);
      out_.write(separator_);
    }
  }
  void empty_line() { out_.write(plan_.empty_line); }
  void ahead(std::span<const CellEntry> cells, std::span<const CellRow> rows, size_t row) {
    writer_.prefetch_rows(cells, rows, row);
  }
  void next_field() {
    if (one_byte_separator_)
      out_.write(separator_[0]);
    else
      out_.write(separator_);
  }
  [[gnu::always_inline]] bool field(const CellEntry* source) {
    problem_ = writer_.write(source);
    return problem_ == FieldProblem::None;
  }
  void end_line() { out_.write(plan_.end_of_line); }

  FieldProblem problem() const { return problem_; }

 private:
  const Arguments& arguments_;
  const LoopPlan& plan_;
  FieldWriter<kDevice>& writer_;
  Output& out_;
  const std::string& separator_;
  bool one_byte_separator_;
  FieldProblem problem_ = FieldProblem::None;
};

// Writes the lines of the rows of `range` to `out`. REQUIRES: ranges
// ascending from call to call on one `state`. Returns the first Error, `out`
// holding what was written before it.
// It also ends after a line once `enough()` says so, `next_row` then the
// row after it (past range.last_row when every row was written).
template <OutputDevice kDevice, class Enough>
std::optional<Error> write_rows_until(const Arguments& arguments, const Workbook& workbook,
                                      const SheetData& sheet, const LoopPlan& plan, LoopState& state,
                                      const RowRange& range, Output& out, Enough enough, uint64_t& next_row) {
  FieldWriter<kDevice> writer(workbook, sheet, state.cleaner, plan.shared_passes, out);
  LineSink<kDevice> sink(arguments, plan, writer, out);
  RowWalk walk(sheet, plan.columns, plan.extent.last_column, state.fill, state.decider, range);
  WalkStep step;
  while ((step = walk.next(sink)) == WalkStep::Line)
    if (enough()) break;
  next_row = walk.next_row();
  if (step == WalkStep::Stopped) return field_error(walk.stopped_at(), sink.problem());
  return std::nullopt;
}

// write_rows_until without an end but the range's.
template <OutputDevice kDevice>
std::optional<Error> write_rows(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
                                const LoopPlan& plan, LoopState& state, const RowRange& range, Output& out) {
  uint64_t next_row = 0;
  return write_rows_until<kDevice>(
      arguments, workbook, sheet, plan, state, range, out, [] { return false; }, next_row);
}

// A range's work (row_ranges.h): 16384 stored cells, some 200 KiB of output
// on the usual sheets, so that a range's lines mostly stay in its output's
// buffer, and a millisecond or two of a thread; or 262144 rows without cells.
constexpr uint64_t kRangeWeight = 16384 * kCellWeight;
// Below this much work the rows are written on the calling thread alone:
// threads that start, build their state and warm their caches for a few
// ranges save nothing (a mixed sheet of 6000 rows, 60000 cells, converted as
// fast on eight threads as on one; 12000 rows some 30% faster).
constexpr uint64_t kThreadedWeight = 8 * kRangeWeight;
// Tests: ranges as small as the pieces, but a stretch of this many rows
// without cells or more is one range whole, so that an extent reaching row
// 4294967295 makes no more ranges than its stored rows allow. Shorter
// stretches, such as the random sheets hold, are still cut row by row.
constexpr uint64_t kTestWholeStretch = 64;

// The ranges of `weight` the rows first..last are cut into for the threads,
// or none when they are written on the calling thread alone: one thread, or
// too little work (tests: ranges of a few rows, however small the sheet).
inline std::optional<std::vector<RowRange>> threaded_ranges(const Arguments& arguments,
                                                            const SheetData& sheet, uint64_t first,
                                                            uint64_t last, uint64_t weight) {
  const size_t piece = test_piece_size();
  if (thread_count() <= 1 || (piece == 0 && rows_weight(sheet, first, last) < kThreadedWeight))
    return std::nullopt;
  const bool hidden = keeps_hidden_rows(arguments.include_hidden);
  return piece > 0 ? split_rows(sheet, hidden, first, last, piece, kTestWholeStretch)
                   : split_rows(sheet, hidden, first, last, weight);
}

// convert_sheet for one device: the plan, then every row from skip_rows + 1
// to the last row, on the threads there are when the sheet is large enough.
// Ranges start from the state a single pass would have there: the line count
// from the row records, the cursors found afresh, and the merged fill and the
// row decision moved forward to the range's first row, where they depend on
// that row alone.
template <OutputDevice kDevice>
std::optional<Error> write_sheet(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
                                 Output& out) {
  LoopPlan plan;
  if (std::optional<Error> error = plan_loop(arguments, workbook, sheet, kDevice, plan)) return error;
  const RowRange all{uint64_t{arguments.skip_rows} + 1, plan.extent.last_row, 0};
  if (const std::optional<std::vector<RowRange>> ranges =
          threaded_ranges(arguments, sheet, all.first_row, all.last_row, kRangeWeight)) {
    const unsigned threads = thread_count();
    // One state a thread, built on it, each in memory of its own: the states
    // change with every row. What does not, the merged areas, is the plan's.
    std::vector<std::unique_ptr<LoopState>> states(threads);
    auto format = [&](unsigned thread, const RowRange& range, Output& to) {
      std::unique_ptr<LoopState>& state = states[thread];
      if (!state) state = std::make_unique<LoopState>(arguments, sheet, plan);
      return write_rows<kDevice>(arguments, workbook, sheet, plan, *state, range, to);
    };
    return write_ranges(*ranges, threads, format, out);
  }
  LoopState state(arguments, sheet, plan);
  return write_rows<kDevice>(arguments, workbook, sheet, plan, state, all, out);
}

// The fatal stop of a streamed sheet whose second reading differs from its first.
inline std::string changed_while_read(const std::string& path) {
  return "Can't open " + path + ": the workbook changed while it was being read";
}

// A window of a streamed sheet: the cells read again before their rows are
// written, some 1 MiB of them with their texts, the rows after held back.
constexpr size_t kWindowCells = size_t{1} << 16;

// A piece's lines made ahead: some 2 MiB of them, the line that passes that
// the last; the rest are written by the calling thread in the piece's turn.
// A line that passes 64 MiB is not kept at all: the piece is all written
// there (a few cells can make lines of gigabytes, which nothing is to hold).
constexpr size_t kPieceLinesMost = size_t{2} << 20;
constexpr size_t kPieceLineMost = size_t{64} << 20;

// write_streamed for a sheet read again in pieces (stream_pieces): each
// piece's rows formatted on the thread that read it, into the piece, with a
// loop state and a line count of that thread's own (its pieces come in
// ascending order), then written in order by the calling thread; an Error
// ends the output where its piece's lines stop, as on one pass.
template <OutputDevice kDevice>
std::optional<Error> write_pieces(const Arguments& arguments, const Workbook& workbook,
                                  const SheetData& measured, const LoopPlan& plan, Output& out) {
  const uint64_t first = uint64_t{arguments.skip_rows} + 1, last = plan.extent.last_row;
  if (first > last) return std::nullopt;
  struct Worker {
    Worker(const Arguments& arguments, const SheetData& measured, const LoopPlan& plan, OutputDevice device)
        : loop(arguments, measured, plan),
          lines(measured.rows, keeps_hidden_rows(arguments.include_hidden)),
          out(
              [](void* to, std::string_view bytes) {
                Worker& worker = *static_cast<Worker*>(to);
                if (worker.into->size() + bytes.size() > kPieceLineMost)
                  worker.overflow = true;  // let go of: the calling thread writes the piece
                else if (!worker.overflow)
                  worker.into->append(bytes);
              },
              this, device) {}
    LoopState loop;
    LineCounter lines;
    uint64_t counted_to = 0;  // the lines of the rows from `first` up to here are `lines_before`
    uint64_t lines_before = 0;
    std::string* into = nullptr;
    bool overflow = false;
    Output out;
  };
  std::vector<std::unique_ptr<Worker>> workers(std::max(1u, thread_count()));
  // What a piece leaves to the calling thread: an Error that ends its lines,
  // or the rows from `from` on (lines_before before them).
  struct Left {
    size_t piece;
    std::optional<Error> error;
    uint64_t from = 0;
    uint64_t lines_before = 0;
  };
  std::mutex left_mutex;
  std::vector<Left> left;  // few: pieces with an Error, or with a great many lines
  auto make = [&](unsigned thread, StreamPiece& piece) {
    const uint64_t from = std::max(first, piece.first_row), through = std::min(last, piece.last_row);
    if (from > through) return true;
    std::unique_ptr<Worker>& worker = workers[thread];
    if (!worker) {
      worker = std::make_unique<Worker>(arguments, measured, plan, kDevice);
      worker->counted_to = first - 1;
    }
    Worker& w = *worker;
    if (from - 1 > w.counted_to) w.lines_before += w.lines.count(w.counted_to + 1, from - 1);
    const uint64_t lines_at_from = w.lines_before;
    w.into = &piece.made;
    w.overflow = false;
    uint64_t next_row = from;
    auto enough = [&] { return piece.made.size() > kPieceLinesMost || w.overflow; };
    std::optional<Error> error =
        write_rows_until<kDevice>(arguments, workbook, piece.cells, plan, w.loop,
                                  RowRange{from, through, lines_at_from}, w.out, enough, next_row);
    w.out.flush();
    w.into = nullptr;
    w.lines_before += w.lines.count(from, next_row - 1);
    w.counted_to = next_row - 1;
    if (w.overflow) {  // all of it left to the calling thread
      piece.made.clear();
      std::lock_guard<std::mutex> lock(left_mutex);
      left.push_back(Left{piece.index, std::nullopt, from, lines_at_from});
      return true;
    }
    if (!error && next_row > through) return true;
    const bool failed = error.has_value();
    std::lock_guard<std::mutex> lock(left_mutex);
    left.push_back(Left{piece.index, std::move(error), next_row, w.lines_before});
    return !failed;
  };
  std::optional<Error> error;
  std::optional<LoopState> direct;  // the calling thread's, for the rows pieces left to it
  auto write = [&](StreamPiece& piece) {
    out.write_block(piece.made);
    std::optional<Left> rest;
    {
      std::lock_guard<std::mutex> lock(left_mutex);
      for (Left& l : left)
        if (l.piece == piece.index) rest = std::move(l);
    }
    if (!rest) return true;
    if (rest->error) {
      error = std::move(rest->error);
      return false;
    }
    if (!direct) direct.emplace(arguments, measured, plan);
    error =
        write_rows<kDevice>(arguments, workbook, piece.cells, plan, *direct,
                            RowRange{rest->from, std::min(last, piece.last_row), rest->lines_before}, out);
    return !error;
  };
  if (stream_pieces(workbook, make, write)) fatal_stop(changed_while_read(arguments.file));
  return error;
}

// convert_sheet for a streamed sheet (sheet_stream.h) on one device: the plan
// from its measure and its records, then its cells read again a window at a
// time, each window's rows written before the next is read, then the rows
// past the last cell up to the extent. The lines are those of write_sheet;
// the merged fill's areas are the plan's, their top-left cells the windows'.
template <OutputDevice kDevice>
std::optional<Error> write_streamed(const Arguments& arguments, const Workbook& workbook,
                                    const SheetData& measured, Output& out) {
  LoopPlan plan;
  if (std::optional<Error> error = plan_loop(arguments, workbook, measured, kDevice, plan)) return error;
  // The merged fill takes its top-left cells from the windows before: its
  // lines are written in order, the pieces read on the helpers meanwhile.
  if (!plan.merged.active() && streams_in_pieces(workbook))
    return write_pieces<kDevice>(arguments, workbook, measured, plan, out);
  LoopState state(arguments, measured, plan);  // its row decisions from the measured records
  LineCounter lines(measured.rows, keeps_hidden_rows(arguments.include_hidden));
  const uint64_t last = plan.extent.last_row;
  uint64_t next = uint64_t{arguments.skip_rows} + 1;  // the first row not yet written
  uint64_t lines_before = 0;
  std::optional<Error> error;
  // Writes the rows from `next` through `through` (at most the last) from `cells`.
  auto write_through = [&](const SheetData& cells, uint64_t through) {
    through = std::min(through, last);
    if (through < next) return;
    error = write_rows<kDevice>(arguments, workbook, cells, plan, state,
                                RowRange{next, through, lines_before}, out);
    lines_before += lines.count(next, through);
    next = through + 1;
  };
  // The merged areas' top-left cells, found in the windows as they come.
  WindowTopLefts top_lefts(plan.merged, measured.merged);
  auto full = [&](SheetData& cells, uint32_t last_row) {
    // The first reading had the sheet's texts within 4 GiB.
    if (!top_lefts.enter(cells, last_row)) fatal_stop(changed_while_read(arguments.file));
    write_through(cells, last_row);
    top_lefts.leave(cells, last_row);
    return !error && next <= last;
  };
  if (next <= last)
    if (stream_sheet(workbook, kWindowCells, full)) fatal_stop(changed_while_read(arguments.file));
  if (!error && next <= last) write_through(SheetData{}, last);  // rows without cells to the end
  return error;
}

// The terminal copy, from rows_terminal.cpp.
std::optional<Error> write_sheet_to_terminal(const Arguments& arguments, const Workbook& workbook,
                                             const SheetData& sheet, Output& out);

}  // namespace gridspill::row_loop
