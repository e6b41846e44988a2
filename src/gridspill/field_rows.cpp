// FieldRows: the row walk with a sink that keeps each row's fields, over the
// sheet in memory or over a streamed sheet's windows, read on a helper thread.
#include "gridspill/field_rows.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "gridspill/row_loop.h"
#include "gridspill/row_walk.h"
#include "gridspill/value.h"
#include "platform/processors.h"
#include "workbook/sheet_stream.h"

namespace gridspill {

namespace {

// The sink (row_walk.h) that makes a row's fields. Number texts are formatted
// into one buffer per row, reused from row to row: nothing is allocated per
// field once the row's first fields have grown it.
class FieldSink {
 public:
  FieldSink(const Workbook& workbook, const SheetData& sheet, TrimSpaces trim, size_t columns)
      : strings_(workbook.shared_strings), sheet_text_(sheet.text.data()), trim_(trim), columns_(columns) {}

  // The cells walked from here on are those of `sheet` (a streamed sheet's window).
  void set_sheet(const SheetData& sheet) { sheet_text_ = sheet.text.data(); }

  void begin_line(uint32_t row, uint64_t line) {
    row_ = row;
    line_ = line;
    fields_.clear();
    numbers_used_ = 0;
    if (columns_ > 0) fields_.emplace_back();
  }
  void empty_line() { fields_.assign(columns_, RowField{}); }
  void ahead(std::span<const CellEntry>, std::span<const CellRow>, size_t) {}
  void next_field() { fields_.emplace_back(); }
  bool field(const CellEntry* source) {
    if (source == nullptr) return true;  // a merged area whose top-left cell is not stored
    RowField& field = fields_.back();
    switch (source->stored()) {
      case StoredKind::Number: {
        field.kind = FieldKind::Number;
        field.number = source->number();
        if (numbers_capacity_ - numbers_used_ < kNumberTextCapacity) grow_numbers();
        const size_t length = number_text(*source, numbers_.get() + numbers_used_);
        // The offset for now: the buffer may still move within this row.
        field.data = nullptr;
        field.size = length | (numbers_used_ << kOffsetShift);
        numbers_used_ += length;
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
  void end_line() {
    for (RowField& field : fields_)
      if (field.kind == FieldKind::Number) {
        field.data = numbers_.get() + (field.size >> kOffsetShift);
        field.size &= (size_t{1} << kOffsetShift) - 1;
      }
  }

  uint32_t row_ = 0;
  uint64_t line_ = 0;
  std::vector<RowField> fields_;

 private:
  // A number's text is at most kLongestNumberText bytes: its length fits the
  // low bits of `size`, its offset in the buffer the high ones until end_line.
  static constexpr unsigned kOffsetShift = 12;
  static_assert(kNumberTextCapacity < (size_t{1} << kOffsetShift));

  void grow_numbers() {
    const size_t capacity = std::max<size_t>(numbers_capacity_ * 2, 64 * kNumberTextCapacity);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (numbers_used_ > 0) std::memcpy(grown.get(), numbers_.get(), numbers_used_);
    numbers_ = std::move(grown);
    numbers_capacity_ = capacity;
  }

  const SharedStrings& strings_;
  const char* sheet_text_;
  TrimSpaces trim_;
  size_t columns_;
  std::unique_ptr<char[]> numbers_;
  size_t numbers_capacity_ = 0, numbers_used_ = 0;
};

}  // namespace

// The windows of a streamed sheet (sheet_stream.h), read on a helper thread
// and handed to the rows' caller one at a time: the reading waits while the
// caller walks a window, so one window is held, and the reading ends early
// when the rows are closed.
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
      window_ = nullptr;
    }
    changed_state_.notify_all();
    reader_.join();
  }

  // The next window and its last row, or nullptr after the last (the
  // reading's failure raised here). The one before is let go of.
  SheetData* next(uint32_t& last_row) {
    std::unique_lock lock(mutex_);
    if (held_) {  // the reading may have handed none on yet: a window is let go of once taken
      held_ = false;
      window_ = nullptr;
      changed_state_.notify_all();
    }
    changed_state_.wait(lock, [&] { return window_ != nullptr || ended_; });
    if (window_ != nullptr) {
      held_ = true;
      last_row = last_row_;
      return window_;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (failed_) fatal_stop(changed_);  // the first reading found no failure
    return nullptr;
  }

 private:
  void read(const Workbook& workbook, unsigned threads) {
    try {
      FatalStopsRaise raise;
      ScopedThreadCount count(threads);
      auto full = [&](SheetData& cells, uint32_t last_row) {
        if (!index_cells(cells)) fatal_stop(changed_);  // the first reading had them in order
        std::unique_lock lock(mutex_);
        if (closed_) return false;
        window_ = &cells;
        last_row_ = last_row;
        changed_state_.notify_all();
        changed_state_.wait(lock, [&] { return window_ == nullptr; });
        return !closed_;
      };
      const bool failed =
          stream_sheet(workbook, test_piece_size() > 0 ? test_piece_size() : row_loop::kWindowCells, full)
              .has_value();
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
  SheetData* window_ = nullptr;  // handed on, not yet let go of
  uint32_t last_row_ = 0;
  bool held_ = false;  // the caller walks window_
  bool closed_ = false, ended_ = false, failed_ = false;
  std::exception_ptr failure_;
  std::thread reader_;
};

struct FieldRows::State {
  State(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
        row_loop::LoopPlan&& loop_plan)
      : plan(std::move(loop_plan)),
        loop(arguments, sheet, plan),
        sink(workbook, sheet, arguments.trim, plan.columns.size()),
        lines(sheet.rows, keeps_hidden_rows(arguments.include_hidden)),
        next_row(uint64_t{arguments.skip_rows} + 1) {
    if (is_streamed(workbook, sheet)) {
      feed = std::make_unique<WindowFeed>(workbook, row_loop::changed_while_read(arguments.file));
      return;
    }
    walk.emplace(sheet, plan.columns, plan.extent.last_column, loop.fill, loop.decider,
                 RowRange{next_row, plan.extent.last_row, 0});
  }

  // A streamed sheet's next row, from the window walked, else the next
  // window's first, else the rows past the last cell up to the extent: the
  // rows and lines of write_streamed.
  bool next_streamed() {
    const uint64_t last = plan.extent.last_row;
    for (;;) {
      if (walk) {
        if (walk->next(sink) == WalkStep::Line) return true;
        walk.reset();
        lines_before += lines.count(next_row, through);
        next_row = through + 1;
      }
      if (next_row > last || feed == nullptr) return false;
      uint32_t last_row = 0;
      const SheetData* window = feed->next(last_row);
      if (window == nullptr) {
        feed.reset();
        window = &no_cells;
        last_row = UINT32_MAX;
      }
      through = std::min<uint64_t>(last_row, last);
      if (through < next_row) continue;
      sink.set_sheet(*window);
      walk.emplace(*window, plan.columns, plan.extent.last_column, loop.fill, loop.decider,
                   RowRange{next_row, through, lines_before});
    }
  }

  row_loop::LoopPlan plan;
  row_loop::LoopState loop;
  FieldSink sink;
  std::optional<RowWalk> walk;  // over the sheet, or over the window held
  // A streamed sheet's: its windows, the line counter of its records, the
  // first row not yet walked, the lines before it, the window's last row.
  std::unique_ptr<WindowFeed> feed;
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
  if (state_->feed != nullptr || !state_->walk) return state_->next_streamed();
  return state_->walk->next(state_->sink) == WalkStep::Line;
}
uint32_t FieldRows::row() const { return state_->sink.row_; }
uint64_t FieldRows::line() const { return state_->sink.line_; }
std::span<const RowField> FieldRows::fields() const { return state_->sink.fields_; }

}  // namespace gridspill
