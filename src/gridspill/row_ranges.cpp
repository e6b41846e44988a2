// Cutting the rows into ranges, and the formatting of ranges on helper
// threads into slots, each written out in order by its helper in its turn.
#include "gridspill/row_ranges.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "gridspill/extent.h"
#include "platform/task_group.h"

namespace gridspill {

namespace {

size_t first_cell_row_at(std::span<const CellRow> cell_rows, uint64_t row) {
  return static_cast<size_t>(std::partition_point(cell_rows.begin(), cell_rows.end(),
                                                  [row](const CellRow& entry) { return entry.row < row; }) -
                             cell_rows.begin());
}

// A range's output, once its part holds this much, waits for the range's turn
// to be written: the memory of the slots stays bounded however long the texts.
constexpr size_t kPartLimit = size_t{1} << 20;

struct Shared;

// Where one range at a time is formatted by a helper, which then writes it.
struct Slot {
  explicit Slot(Shared& owner, OutputDevice device) : shared(owner), out(pass_on, this, device) {}
  static void pass_on(void* slot, std::string_view bytes);

  Shared& shared;
  bool free = true;                   // guarded by Shared::mutex
  size_t range = 0;                   // the range taken, while not free
  std::condition_variable turn_came;  // for the thread waiting to write a range of this slot
  std::string part;                   // what the range's output has emptied so far
  Output out;                         // drains into `part`
};

// The ranges are written in order, each by the thread that formatted it when
// its turn comes (the ranges before it written): the bytes go to the pipe
// from the processor whose cache holds them, and no other thread reads
// them. Handed to one writing thread, the same bytes cost 0.12 s more
// processor time converting 10M cells (mixed-1000000, eight threads).
struct Shared {
  Shared(std::span<const RowRange> all, const FormatRange& format_range, Output& output)
      : ranges(all), format(format_range), out(output) {}

  std::span<const RowRange> ranges;
  const FormatRange& format;
  Output& out;  // used only by the thread whose turn it is
  std::mutex mutex;
  std::condition_variable turn_passed;   // for the calling thread: calling_thread_has_work()
  std::condition_variable helpers_wake;  // a slot freed, a range taken, or stop
  size_t next_range = 0;                 // the first range no thread has taken
  size_t written = 0;                    // the ranges written: range `written` has the turn
  bool stop = false;                     // a range failed: take and write nothing more
  std::optional<Error> error;            // its Error, the first in order
  bool out_of_memory = false;            // or it ran out of memory
  std::vector<std::unique_ptr<Slot>> slots;

  Slot& slot_of(size_t range) { return *slots[range % slots.size()]; }

  // Waits, holding `lock`, until `range` has the turn; false after a stop.
  // Each waits on its range's slot, so that a turn wakes only the thread
  // that has it (with all seven helpers woken at every turn, 11,000 futex
  // calls converting 10M cells instead of 3,000).
  bool wait_for_turn(std::unique_lock<std::mutex>& lock, size_t range) {
    slot_of(range).turn_came.wait(lock, [&] { return stop || written == range; });
    return !stop;
  }
  // Ends the turn of range `written`, written whole or up to `failure`, or
  // up to where it ran out of memory: that is told in the range's turn, as
  // an Error is, so that the lines before it are those of one pass.
  // REQUIRES: the lock held.
  void end_turn(std::optional<Error> failure, bool ran_out_of_memory = false) {
    if (failure || ran_out_of_memory) {
      stop = true;
      error = std::move(failure);
      out_of_memory = ran_out_of_memory;
      helpers_wake.notify_all();
      for (const std::unique_ptr<Slot>& slot : slots) slot->turn_came.notify_all();
    } else {
      ++written;
      if (written < ranges.size()) slot_of(written).turn_came.notify_all();
    }
    if (calling_thread_has_work()) turn_passed.notify_one();
  }
  // Something failed outside a range's formatting: everything stops,
  // whatever the turn, and every thread waiting is woken. REQUIRES: the lock held.
  void stop_all() {
    stop = true;
    helpers_wake.notify_all();
    for (const std::unique_ptr<Slot>& slot : slots) slot->turn_came.notify_all();
    turn_passed.notify_one();
  }
  // A stop, the end, or a range to take with its turn come. REQUIRES: the lock held.
  bool calling_thread_has_work() const { return stop || written == ranges.size() || next_range == written; }
};

// A part at the limit is written when the range's turn comes; until then the
// helper waits. After a stop nothing is written any more, and parts are dropped.
void Slot::pass_on(void* context, std::string_view bytes) {
  Slot& slot = *static_cast<Slot*>(context);
  slot.part.append(bytes);
  if (slot.part.size() < kPartLimit) return;
  Shared& shared = slot.shared;
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (shared.wait_for_turn(lock, slot.range)) {
    lock.unlock();
    shared.out.write_block(slot.part);
  }
  slot.part.clear();
}

void help_with_ranges(Shared& shared, unsigned thread, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    shared.helpers_wake.wait(lock, [&] {
      return shared.stop || shared.next_range == shared.ranges.size() ||
             shared.slot_of(shared.next_range).free;
    });
    if (shared.stop || shared.next_range == shared.ranges.size()) return;
    const size_t range = shared.next_range++;
    Slot& slot = shared.slot_of(range);
    slot.free = false;
    slot.range = range;
    lock.unlock();
    std::optional<Error> error;
    bool out_of_memory = false;
    try {
      error = shared.format(thread, shared.ranges[range], slot.out);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // what the range wrote before stays its output
    }
    lock.lock();
    if (shared.wait_for_turn(lock, range)) {
      lock.unlock();
      shared.out.write_block(slot.part);
      shared.out.write_block(slot.out.buffered());
      lock.lock();
      shared.end_turn(std::move(error), out_of_memory);
    }
    slot.part.clear();
    slot.out.clear();
    slot.free = true;
    shared.helpers_wake.notify_all();
  }
}

// A helper's task, which throws nothing. An allocation that fails while it
// formats a range is that range's failure; one that fails elsewhere (writing
// a block to an output in memory) stops every thread at once. The calling
// thread tells either once they have all ended.
void help(Shared& shared, unsigned thread) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  try {
    help_with_ranges(shared, thread, lock);
  } catch (const std::bad_alloc&) {
    if (!lock.owns_lock()) lock.lock();
    shared.out_of_memory = true;
    shared.stop_all();
  }
}

// The calling thread's part: a range that no helper has taken once every
// range before it is written (no helper there, or all of them busy), which
// then has its turn at once and is formatted straight into `out`; until the
// last is written or one stops.
std::optional<Error> write_in_order(Shared& shared) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    shared.turn_passed.wait(lock, [&] { return shared.calling_thread_has_work(); });
    if (shared.stop || shared.written == shared.ranges.size()) break;
    const size_t range = shared.next_range++;
    shared.helpers_wake.notify_all();
    lock.unlock();
    std::optional<Error> error;
    bool out_of_memory = false;
    try {
      error = shared.format(0, shared.ranges[range], shared.out);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    lock.lock();
    shared.end_turn(std::move(error), out_of_memory);
  }
  return std::move(shared.error);
}

}  // namespace

uint64_t rows_weight(const SheetData& sheet, uint64_t first, uint64_t last) {
  if (first > last) return 0;
  const std::span<const CellRow> cell_rows(sheet.cell_rows);
  const size_t begin = first_cell_row_at(cell_rows, first);
  const size_t end = last >= UINT32_MAX ? cell_rows.size() : first_cell_row_at(cell_rows, last + 1);
  uint64_t cells = 0;
  if (begin < end) cells = cell_rows[end - 1].end - cell_rows[begin].begin;
  return (last - first + 1) + kCellWeight * cells;
}

std::vector<RowRange> split_rows(const SheetData& sheet, bool keep_hidden_rows, uint64_t first, uint64_t last,
                                 uint64_t weight, uint64_t whole_stretch) {
  std::vector<RowRange> ranges;
  if (first > last) return ranges;
  weight = std::max<uint64_t>(weight, 1);
  const std::span<const CellRow> cell_rows(sheet.cell_rows);
  size_t cell_row = first_cell_row_at(cell_rows, first);
  uint64_t start = first;  // the first row of the range being made
  uint64_t row = first;    // the first row not yet counted
  uint64_t work = 0;       // of the rows start..row-1
  while (row <= last) {
    const uint64_t next_stored =
        cell_row < cell_rows.size() && cell_rows[cell_row].row <= last ? cell_rows[cell_row].row : last + 1;
    if (row < next_stored) {  // rows without cells: one each, as many at once as fit
      const uint64_t stretch = next_stored - row;
      const uint64_t taken = stretch >= whole_stretch ? stretch : std::min(stretch, weight - work);
      row += taken;
      work += taken;
    } else {
      work += 1 + kCellWeight * (cell_rows[cell_row].end - cell_rows[cell_row].begin);
      ++row;
      ++cell_row;
    }
    if (work >= weight && row <= last) {
      ranges.push_back({start, row - 1, 0});
      start = row;
      work = 0;
    }
  }
  ranges.push_back({start, last, 0});
  LineCounter lines(sheet.rows, keep_hidden_rows);
  uint64_t before = 0;
  for (RowRange& range : ranges) {
    range.lines_before = before;
    before += lines.count(range.first_row, range.last_row);
  }
  return ranges;
}

std::optional<Error> write_ranges(std::span<const RowRange> ranges, unsigned threads,
                                  const FormatRange& format, Output& out) {
  Shared shared(ranges, format, out);
  const unsigned helpers = threads > 1 ? threads - 1 : 0;
  // Two slots a helper: one being written while it formats into the other.
  const size_t slot_count = std::max<size_t>(2, size_t{2} * helpers);
  for (size_t i = 0; i < slot_count; ++i)
    shared.slots.push_back(std::make_unique<Slot>(shared, out.device()));
  std::optional<Error> error;
  std::exception_ptr thrown;
  {
    TaskGroup group(threads);
    try {
      // A helper the system refuses is one fewer: the calling thread formats
      // whatever no helper takes.
      for (unsigned thread = 1; thread <= helpers; ++thread)
        if (!group.try_start([&shared, thread] { help(shared, thread); })) break;
      error = write_in_order(shared);
    } catch (...) {
      // Out of memory starting the helpers, or a fatal stop raised on this
      // thread (the library's): the helpers stop before it goes on, or they
      // would wait for turns that never come.
      thrown = std::current_exception();
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.stop_all();
    }
  }  // every helper has ended here
  if (thrown) std::rethrow_exception(thrown);
  if (shared.out_of_memory) throw std::bad_alloc();  // on this thread, whichever failed
  return error;
}

}  // namespace gridspill
