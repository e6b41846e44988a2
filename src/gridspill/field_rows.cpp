// FieldRows: the row walk with a sink that keeps each row's fields, over the
// sheet in memory or over a streamed sheet's windows, read on a helper thread.
#include "gridspill/field_rows.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "gridspill/row_loop.h"
#include "gridspill/row_walk.h"
#include "gridspill/value.h"
#include "platform/processors.h"
#include "workbook/sheet_stream.h"

namespace gridspill {

namespace {

// Whole rows' fields, back to back (each row has the sheet's visible columns),
// with their number texts in a buffer of the batch's own.
struct RowBatch {
  struct Head {
    uint32_t row;
    uint64_t line;
  };
  std::vector<Head> heads;
  std::vector<RowField> fields;
  std::unique_ptr<char[]> numbers;
  size_t numbers_capacity = 0, numbers_used = 0;
  // Made ahead: its rows as FieldRows::format_ahead asked, under that key (0: not formatted).
  std::string formatted;
  uint32_t format_key = 0;

  void clear() {
    heads.clear();
    fields.clear();
    numbers_used = 0;
    format_key = 0;
  }
};

// The sink (row_walk.h) that makes rows' fields into a batch. Number texts
// are formatted into the batch's buffer, kept from batch to batch: nothing is
// allocated per field once the first batches have grown it.
class FieldSink {
 public:
  FieldSink(const Workbook& workbook, const SheetData& sheet, TrimSpaces trim, size_t columns)
      : strings_(workbook.shared_strings), sheet_text_(sheet.text.data()), trim_(trim), columns_(columns) {}

  // The cells walked from here on are those of `sheet` (a streamed sheet's window).
  void set_sheet(const SheetData& sheet) { sheet_text_ = sheet.text.data(); }
  // The rows walked from here on go to `batch`, emptied.
  void into(RowBatch& batch) {
    batch_ = &batch;
    batch.clear();
  }
  // The batch's number fields point into its buffer, which moves no more.
  void finish() {
    for (RowField& field : batch_->fields)
      if (field.kind == FieldKind::Number && field.data == nullptr) {
        field.data = batch_->numbers.get() + (field.size >> kOffsetShift);
        field.size &= (size_t{1} << kOffsetShift) - 1;
      }
  }

  void begin_line(uint32_t row, uint64_t line) {
    batch_->heads.push_back({row, line});
    row_start_ = batch_->fields.size();
    if (columns_ > 0) batch_->fields.emplace_back();
  }
  void empty_line() { batch_->fields.resize(row_start_ + columns_); }
  void ahead(std::span<const CellEntry>, std::span<const CellRow>, size_t) {}
  void next_field() { batch_->fields.emplace_back(); }
  bool field(const CellEntry* source) {
    if (source == nullptr) return true;  // a merged area whose top-left cell is not stored
    RowField& field = batch_->fields.back();
    switch (source->stored()) {
      case StoredKind::Number: {
        field.kind = FieldKind::Number;
        field.number = source->number();
        RowBatch& batch = *batch_;
        if (batch.numbers_capacity - batch.numbers_used < kNumberTextCapacity) grow_numbers();
        const size_t length = number_text(*source, batch.numbers.get() + batch.numbers_used);
        // The offset for now, set by finish(): the buffer may still move.
        field.data = nullptr;
        field.size = length | (batch.numbers_used << kOffsetShift);
        batch.numbers_used += length;
        return true;
      }
      case StoredKind::True:
      case StoredKind::False:
        field.kind = FieldKind::Boolean;
        field.number = source->stored() == StoredKind::True ? 1 : 0;
        break;
      case StoredKind::ErrorValue:
        field.kind = FieldKind::ErrorValue;
        return true;
      case StoredKind::Blank:
        return true;
      case StoredKind::Text:
      case StoredKind::SharedPlain:
      case StoredKind::SharedRuns:
        field.kind = FieldKind::Text;
        break;
    }
    std::string_view text = stored_text(strings_, sheet_text_, *source);
    if (trim_ != TrimSpaces::none) text = trim_text(text, trim_);
    field.data = text.data();
    field.size = text.size();
    return true;
  }
  void end_line() {}

 private:
  // A number's text is at most kLongestNumberText bytes: its length fits the
  // low bits of `size`, its offset in the buffer the high ones until finish().
  static constexpr unsigned kOffsetShift = 12;
  static_assert(kNumberTextCapacity < (size_t{1} << kOffsetShift));

  void grow_numbers() {
    RowBatch& batch = *batch_;
    const size_t capacity = std::max<size_t>(batch.numbers_capacity * 2, 64 * kNumberTextCapacity);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (batch.numbers_used > 0) std::memcpy(grown.get(), batch.numbers.get(), batch.numbers_used);
    batch.numbers = std::move(grown);
    batch.numbers_capacity = capacity;
  }

  const SharedStrings& strings_;
  const char* sheet_text_;
  TrimSpaces trim_;
  size_t columns_;
  RowBatch* batch_ = nullptr;
  size_t row_start_ = 0;  // the first field of the row being made
};

}  // namespace

// The windows of a streamed sheet (sheet_stream.h), read on a helper thread
// and handed to the rows' caller in order: each window is copied as it comes
// (its cells, their texts and rows), so that the reading goes on with the next
// while the caller walks it; two copies at most, one walked, one waiting. The
// reading ends early when the rows are closed.
class WindowFeed {
 public:
  WindowFeed(const Workbook& workbook, std::string changed) : changed_(std::move(changed)) {
    const unsigned threads = thread_count();
    reader_ = std::thread([this, &workbook, threads] { read(workbook, threads); });
  }
  ~WindowFeed() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_state_.notify_all();
    reader_.join();
  }

  // The next window and its last row, or nullptr after the last (the
  // reading's failure raised here). The one before is let go of.
  SheetData* next(uint32_t& last_row) {
    std::unique_lock lock(mutex_);
    if (held_) {
      held_ = false;
      ++released_;
      changed_state_.notify_all();
    }
    changed_state_.wait(lock, [&] { return copied_ > taken_ || ended_; });
    if (copied_ > taken_) {
      Copy& copy = copies_[taken_++ % 2];
      held_ = true;
      last_row = copy.last_row;
      return &copy.cells;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (failed_) fatal_stop(changed_);  // the first reading found no failure
    return nullptr;
  }

 private:
  struct Copy {
    SheetData cells;  // cells, cell_rows and text alone
    uint32_t last_row = 0;
  };

  void read(const Workbook& workbook, unsigned threads) {
    try {
      FatalStopsRaise raise;
      ScopedThreadCount count(threads);
      auto full = [&](SheetData& cells, uint32_t last_row) {
        std::unique_lock lock(mutex_);
        // A copy is free once the caller let go of the window before the one it holds.
        changed_state_.wait(lock, [&] { return closed_ || copied_ - released_ < 2; });
        if (closed_) return false;
        Copy& copy = copies_[copied_ % 2];
        lock.unlock();  // the caller walks the other copy meanwhile
        // Swapped, not copied: the reading empties what it gets back.
        std::swap(copy.cells.cells, cells.cells);
        std::swap(copy.cells.cell_rows, cells.cell_rows);
        std::swap(copy.cells.text, cells.text);
        copy.last_row = last_row;
        lock.lock();
        ++copied_;
        changed_state_.notify_all();
        return !closed_;
      };
      const bool failed = stream_sheet(workbook, row_loop::kWindowCells, full).has_value();
      std::lock_guard lock(mutex_);
      failed_ = failed && !closed_;
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_state_.notify_all();
  }

  std::string changed_;  // the stop of a second reading that differs from the first
  std::mutex mutex_;
  std::condition_variable changed_state_;
  Copy copies_[2];       // window n in copies_[n % 2]
  size_t copied_ = 0;    // the windows copied
  size_t taken_ = 0;     // the windows handed to the caller
  size_t released_ = 0;  // the windows the caller let go of
  bool held_ = false;    // the caller walks copies_[(taken_ - 1) % 2]
  bool closed_ = false, ended_ = false, failed_ = false;
  std::exception_ptr failure_;
  std::thread reader_;
};

// The rows of a sheet in memory made ahead of the caller: cut into ranges
// (row_ranges.h) that helper threads walk, each into a batch of its own, a
// bounded number of batches ahead of the one the caller reads. The caller
// takes the batches in order, and while the one it needs is not made, walks
// the next range no helper has taken; each thread walks its ranges in
// ascending order from a state of its own, as the command line's threads
// write theirs, so the rows are those of one walk.
class RowsAhead {
 public:
  RowsAhead(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
            const row_loop::LoopPlan& plan, std::vector<RowRange> ranges, unsigned helpers)
      : arguments_(arguments),
        workbook_(workbook),
        sheet_(sheet),
        plan_(plan),
        ranges_(std::move(ranges)),
        // Two batches a helper: one being read while it makes the other.
        slots_(std::max<size_t>(2, size_t{2} * helpers)) {
    // Reserved first, so that a helper that cannot start leaves the vector
    // holding every one that did, for the destructor to join.
    helpers_.reserve(helpers);
    try {
      for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // A helper the system refuses is one fewer: the caller walks whatever none takes.
    } catch (const std::bad_alloc&) {
      // So is one whose state finds no memory.
    }
  }
  ~RowsAhead() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_helpers_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  // The next range's batch, or nullptr after the last; the one before is let
  // go of. A range's failure (out of memory) is raised here, at its turn,
  // and again at every call after.
  const RowBatch* next() {
    if (failure_) std::rethrow_exception(failure_);
    std::unique_lock lock(mutex_);
    if (holding_) {
      holding_ = false;
      slots_[read_ % slots_.size()].ready = false;
      ++read_;
      if (waiting_ > 0) wake_helpers_.notify_one();  // for the slot let go of
    }
    if (read_ == ranges_.size()) return nullptr;
    Slot& slot = slots_[read_ % slots_.size()];
    // Until its batch is made, the caller makes the next range no helper has
    // taken (this one, when none has): a busy host's helpers may wait for a
    // processor while the caller has one.
    while (!slot.ready) {
      if (taken_ < ranges_.size() && taken_ < read_ + slots_.size()) {
        const size_t range = taken_++;
        const Format format = format_;
        lock.unlock();
        make(own_, range, slots_[range % slots_.size()], format);
        lock.lock();
        continue;
      }
      batch_made_.wait(lock);
    }
    holding_ = true;
    if (slot.failure) {
      failure_ = slot.failure;
      std::rethrow_exception(failure_);
    }
    return &slot.batch;
  }

  // The batches made from now on are also formatted by `format`, under `key`.
  void format_ahead(uint32_t key, std::shared_ptr<const FieldRows::BatchFormat> format) {
    std::lock_guard lock(mutex_);
    format_ = Format{key, std::move(format)};
  }

 private:
  struct Format {
    uint32_t key = 0;
    std::shared_ptr<const FieldRows::BatchFormat> write;
  };
  struct Slot {
    RowBatch batch;
    bool ready = false;  // made, not yet let go of
    std::exception_ptr failure;
  };
  // What a thread walks with: the state that moves with the rows, its sink.
  struct Walker {
    explicit Walker(const RowsAhead& ahead)
        : state(ahead.arguments_, ahead.sheet_, ahead.plan_),
          sink(ahead.workbook_, ahead.sheet_, ahead.arguments_.trim, ahead.plan_.columns.size()) {}
    row_loop::LoopState state;
    FieldSink sink;
  };

  // Walks range `range` into `slot` with `walker` (made on first use),
  // formats it as `format` says, then marks it made.
  void make(std::unique_ptr<Walker>& made, size_t range, Slot& slot, const Format& format) {
    try {
      if (!made) made = std::make_unique<Walker>(*this);
      Walker& walker = *made;
      walker.sink.into(slot.batch);
      RowWalk walk(sheet_, plan_.columns, plan_.extent.last_column, walker.state.fill, walker.state.decider,
                   ranges_[range]);
      while (walk.next(walker.sink) == WalkStep::Line) {
      }
      walker.sink.finish();
      if (format.write) {
        slot.batch.formatted.clear();
        (*format.write)(slot.batch.fields, slot.batch.heads.size(), slot.batch.formatted);
        slot.batch.format_key = format.key;
      }
    } catch (...) {
      slot.failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    slot.ready = true;
    batch_made_.notify_one();  // the caller alone waits there
  }

  // A helper: the next range not taken, while its slot is free (the batch
  // `slots_` before it let go of), until the last or the close.
  void help() {
    std::unique_ptr<Walker> walker;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      wake_helpers_.wait(
          lock, [&] { return closed_ || taken_ == ranges_.size() || taken_ < read_ + slots_.size(); });
      --waiting_;
      if (closed_ || taken_ == ranges_.size()) return;
      const size_t range = taken_++;
      const Format format = format_;
      lock.unlock();
      make(walker, range, slots_[range % slots_.size()], format);
      lock.lock();
    }
  }

  const Arguments& arguments_;
  const Workbook& workbook_;
  const SheetData& sheet_;
  const row_loop::LoopPlan& plan_;
  const std::vector<RowRange> ranges_;
  std::vector<Slot> slots_;  // range r's batch in slots_[r % size]
  std::mutex mutex_;
  std::condition_variable wake_helpers_, batch_made_;
  size_t taken_ = 0;      // the ranges taken to be made
  size_t read_ = 0;       // the ranges whose batches the caller let go of
  unsigned waiting_ = 0;  // helpers waiting for a slot
  bool holding_ = false;  // the caller reads slots_[read_ % size]
  bool closed_ = false;
  std::unique_ptr<Walker> own_;  // the caller's, for the ranges it makes
  Format format_;                // what the batches taken from now on are formatted as
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;  // last: they end before the rest goes
};

// A range made ahead holds some 4096 cells: a batch of 128 KiB of fields and
// their numbers' texts, two a helper.
constexpr uint64_t kAheadWeight = 4096 * kCellWeight;

struct FieldRows::State {
  State(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
        row_loop::LoopPlan&& loop_plan)
      : plan(std::move(loop_plan)),
        loop(arguments, sheet, plan),
        sink(workbook, sheet, arguments.trim, plan.columns.size()),
        top_lefts(plan.merged, sheet.merged),
        changed(row_loop::changed_while_read(arguments.file)),
        lines(sheet.rows, keeps_hidden_rows(arguments.include_hidden)),
        next_row(uint64_t{arguments.skip_rows} + 1) {
    if (is_streamed(workbook, sheet)) {
      feed = std::make_unique<WindowFeed>(workbook, changed);
      return;
    }
    const uint64_t last = plan.extent.last_row;
    if (std::optional<std::vector<RowRange>> ranges =
            row_loop::threaded_ranges(arguments, sheet, next_row, last, kAheadWeight)) {
      ahead = std::make_unique<RowsAhead>(arguments, workbook, sheet, plan, std::move(*ranges),
                                          thread_count() - 1);
      return;
    }
    walk.emplace(sheet, plan.columns, plan.extent.last_column, loop.fill, loop.decider,
                 RowRange{next_row, last, 0});
  }

  // The next row walked here, one at a time, from `walk`: the sheet's or a window's.
  bool next_walked() {
    sink.into(own);
    if (walk->next(sink) != WalkStep::Line) return false;
    sink.finish();
    batch = &own;
    return true;
  }

  // A streamed sheet's next row, from the window walked, else the next
  // window's first, else the rows past the last cell up to the extent: the
  // rows and lines of write_streamed.
  bool next_streamed() {
    const uint64_t last = plan.extent.last_row;
    for (;;) {
      if (walk) {
        if (next_walked()) return true;
        walk.reset();
        lines_before += lines.count(next_row, through);
        next_row = through + 1;
      }
      if (held != nullptr) top_lefts.leave(*held, held_last_row);  // before the window is let go of
      held = nullptr;
      if (next_row > last || feed == nullptr) return false;
      uint32_t last_row = 0;
      SheetData* window = feed->next(last_row);
      if (window == nullptr) {
        feed.reset();
        window = &no_cells;  // rows without cells: no fill
        last_row = UINT32_MAX;
      } else {
        if (!top_lefts.enter(*window, last_row)) fatal_stop(changed);  // indexed by the feed
        held = window;
        held_last_row = last_row;
      }
      through = std::min<uint64_t>(last_row, last);
      if (through < next_row) continue;
      sink.set_sheet(*window);
      walk.emplace(*window, plan.columns, plan.extent.last_column, loop.fill, loop.decider,
                   RowRange{next_row, through, lines_before});
    }
  }

  // The next row of the batches made ahead.
  bool next_ahead() {
    if (pending) {  // taken by next_formatted, its first row not given yet
      pending = false;
      return true;
    }
    if (batch != nullptr && ++index < batch->heads.size()) return true;
    return next_batch();
  }

  // Moves on to the next batch made ahead that holds rows (a range of rows
  // all left out gives none), at its first; false after the last.
  bool next_batch() {
    do {
      batch = ahead->next();
      index = 0;
    } while (batch != nullptr && batch->heads.empty());
    return batch != nullptr;
  }

  row_loop::LoopPlan plan;
  row_loop::LoopState loop;
  FieldSink sink;
  RowBatch own;  // the row walked here
  // The row given: batch->heads[index], its fields from index * columns.
  const RowBatch* batch = nullptr;
  size_t index = 0;
  bool pending = false;         // batch's first row is the next to give
  std::optional<RowWalk> walk;  // over the sheet, or over the window held
  std::unique_ptr<RowsAhead> ahead;
  // A streamed sheet's: its windows, the line counter of its records, the
  // first row not yet walked, the lines before it, the window's last row.
  std::unique_ptr<WindowFeed> feed;
  // The merged areas' top-left cells, found as the windows come; the window
  // walked and its last row, for their copies once it is walked.
  WindowTopLefts top_lefts;
  SheetData* held = nullptr;
  uint32_t held_last_row = 0;
  std::string changed;  // the stop of a second reading that differs from the first
  LineCounter lines;
  uint64_t next_row;
  uint64_t lines_before = 0;
  uint64_t through = 0;
  SheetData no_cells;
};

std::optional<Error> FieldRows::open(const Arguments& arguments, const Workbook& workbook,
                                     const SheetData& sheet, std::unique_ptr<FieldRows>& rows) {
  row_loop::LoopPlan plan;
  if (std::optional<Error> error =
          row_loop::plan_loop(arguments, workbook, sheet, OutputDevice::other, plan, false))
    return error;
  rows.reset(new FieldRows(std::make_unique<State>(arguments, workbook, sheet, std::move(plan))));
  return std::nullopt;
}

FieldRows::FieldRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
FieldRows::~FieldRows() = default;

bool FieldRows::next() {
  State& state = *state_;
  if (state.ahead) return state.next_ahead();
  if (state.feed != nullptr || !state.walk) return state.next_streamed();
  return state.next_walked();
}
void FieldRows::format_ahead(uint32_t key, std::shared_ptr<const BatchFormat> format) {
  if (state_->ahead) state_->ahead->format_ahead(key, std::move(format));
}

bool FieldRows::next_formatted(uint32_t key, std::string_view& bytes, size_t& rows) {
  State& state = *state_;
  if (!state.ahead || state.pending) return false;
  if (state.batch != nullptr && state.index + 1 < state.batch->heads.size()) return false;
  if (!state.next_batch()) return false;
  if (state.batch->format_key != key) {
    state.pending = true;  // its rows are given one at a time
    return false;
  }
  state.index = state.batch->heads.size() - 1;
  bytes = state.batch->formatted;
  rows = state.batch->heads.size();
  return true;
}

uint32_t FieldRows::row() const { return state_->batch->heads[state_->index].row; }
uint64_t FieldRows::line() const { return state_->batch->heads[state_->index].line; }
std::span<const RowField> FieldRows::fields() const {
  const size_t columns = state_->plan.columns.size();
  return std::span<const RowField>(state_->batch->fields.data() + state_->index * columns, columns);
}

}  // namespace gridspill
