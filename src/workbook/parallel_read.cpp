// The shared strings and the sheets read in tasks of one group, their
// failures ordered as on one thread.
#include "workbook/parallel_read.h"

#include <algorithm>
#include <new>
#include <span>

#include "platform/processors.h"
#include "platform/task_group.h"
#include "workbook/shared_strings.h"

namespace gridspill {

namespace {

// Parts smaller than this (the sheets' parts counted together) are read on the
// calling thread: starting threads would cost more than they save.
constexpr uint64_t kParallelMinimum = 512 * 1024;
// Cells given their shared kinds on one thread at most this many at a time.
constexpr size_t kResolveRange = size_t{1} << 19;

// The sheet as before its first part was read: its name alone.
void forget_contents(SheetData& sheet) {
  std::string name = std::move(sheet.name);
  sheet = SheetData{};
  sheet.name = std::move(name);
}

// Reads one sheet's parts and finishes it; the first failure ends it.
std::optional<ReaderError> read_sheet_parts(const SheetContext& context,
                                            const std::vector<std::string>& parts, SheetData& sheet,
                                            SheetLinks& links) {
  for (const std::string& name : parts) {
    if (std::optional<ReaderError> failure = read_sheet_part(context, name, sheet, links)) return failure;
    if (links.over_budget) {
      // Past the budget: measured instead, from its first part.
      SheetContext measured = context;
      measured.check_only = measured.measure = true;
      measured.keep_at_most = UINT64_MAX;
      forget_contents(sheet);
      links = SheetLinks{};
      return read_sheet_parts(measured, parts, sheet, links);
    }
    if (context.check_only) sheet.cells.clear();  // the cell last read: the next part starts empty
  }
  if (context.measure) {
    // Measured when its one part gave its cells in order and no hyperlink
    // added any: its records then settle as a kept sheet's do.
    SheetMeasure& measure = links.measure;
    if (parts.size() == 1 && measure.ordered && links.positions.empty() &&
        links.checked_cells <= UINT32_MAX) {
      sheet.cells.clear();
      sheet.text.clear();
      measure.measured = true;
      measure.cells = links.checked_cells;
      return finish_sheet(sheet, {}, false);
    }
    SheetContext kept = context;
    kept.check_only = kept.measure = false;
    kept.keep_at_most = UINT64_MAX;  // kept whatever it holds, as it cannot be streamed
    forget_contents(sheet);
    links = SheetLinks{};
    return read_sheet_parts(kept, parts, sheet, links);
  }
  if (context.check_only) {
    // Nothing the finish does can fail but the count of cells; one that may
    // pass it (counted with repeated positions) is read again, kept.
    forget_contents(sheet);
    if (links.checked_cells <= UINT32_MAX) return std::nullopt;
    SheetContext kept = context;
    kept.check_only = false;
    links = SheetLinks{};
    return read_sheet_parts(kept, parts, sheet, links);
  }
  take_late_kinds(context, sheet, links);
  return finish_sheet(sheet, links.positions, links.indexed);
}

// The sheet as before its first part was read, and what its reading left.
void clear_sheet(SheetData& sheet, SheetLinks& links) {
  forget_contents(sheet);
  links = SheetLinks{};
}

}  // namespace

PartReads::PartReads(const Archive& archive, Workbook& workbook)
    : archive_(archive),
      workbook_(workbook),
      threads_(thread_count()),
      positions_(workbook.sheets.size() + 1),
      first_failed_(workbook.sheets.size() + 1) {}

PartReads::~PartReads() {
  // The tasks use this object: none may outlive it, whatever way it goes.
  if (group_) group_->wait();
}

TaskGroup& PartReads::group() {
  if (!group_) {
    stops_.reset(new std::atomic<bool>[positions_]);
    for (size_t i = 0; i < positions_; ++i) stops_[i].store(false, std::memory_order_relaxed);
    group_ = std::make_unique<TaskGroup>(threads_);
  }
  return *group_;
}

bool PartReads::worth_threads(uint64_t bytes) const {
  return threads_ > 1 && (bytes >= kParallelMinimum || test_piece_size() > 0);
}

void PartReads::record(size_t position, std::optional<ReaderError>& slot, ReaderError failure) {
  slot = std::move(failure);
  size_t first = first_failed_.load();
  while (position < first && !first_failed_.compare_exchange_weak(first, position)) {
  }
  // The tasks after it are told to stop; those before it may still fail first.
  for (size_t later = position + 1; later < first; ++later)
    stops_[later].store(true, std::memory_order_relaxed);
}

std::optional<ReaderError> PartReads::start_shared_strings(const std::string& part, bool common_shapes,
                                                           bool keep) {
  shared_strings_kept_ = keep;
  std::vector<StoredKind>* checked_only = keep ? nullptr : &checked_kinds_;
  // A task only when the rest of the workbook gives it something to run beside.
  uint64_t size = archive_.declared_size(part);
  if (!worth_threads(size) || !worth_threads(archive_.total_declared_size() - size))
    return read_shared_strings(archive_, part, workbook_.shared_strings, common_shapes, checked_only);
  shared_strings_in_task_ = true;
  shared_strings_part_ = part;
  TaskGroup& tasks = group();
  tasks.run(
      [this, common_shapes, checked_only] {
        std::optional<ReaderError> failure;
        try {
          failure = read_shared_strings(archive_, shared_strings_part_, workbook_.shared_strings,
                                        common_shapes, checked_only);
          if (!failure) {
            // For the sheets still being read: their cells take the kinds from here on.
            late_kinds_ =
                checked_only ? std::move(checked_kinds_) : shared_string_kinds(workbook_.shared_strings);
            kinds_read_.store(&late_kinds_, std::memory_order_release);
          }
        } catch (const std::bad_alloc&) {
          workbook_.shared_strings = SharedStrings{};
          failure = out_of_memory();
        }
        if (failure) record(0, shared_strings_failure_, std::move(*failure));
      },
      &stops_[0]);
  return std::nullopt;
}

std::optional<ReaderError> PartReads::wait_for_shared_strings() {
  if (group_) group_->wait();
  return shared_strings_failure_;
}

ReaderError PartReads::fail_after_shared_strings(ReaderError failure) {
  if (std::optional<ReaderError> first = wait_for_shared_strings()) return std::move(*first);
  return failure;
}

void PartReads::read_sheet(size_t s, const SheetContext& context, const std::vector<std::string>& parts,
                           SheetResult& result) {
  const std::atomic<bool>& stop = stops_[s + 1];
  if (!stop.load(std::memory_order_relaxed)) {
    SheetData& sheet = workbook_.sheets[s];
    std::optional<ReaderError> failure;
    try {
      failure = read_sheet_parts(context, parts, sheet, result.links);
    } catch (const std::bad_alloc&) {
      clear_sheet(sheet, result.links);
      failure = out_of_memory();
    }
    if (failure) record(s + 1, result.failure, std::move(*failure));
  }
  // Stopped before or while it read: what it holds is not the sheet.
  result.stopped = stop.load(std::memory_order_relaxed);
}

// The kinds given to a large sheet's cells in ranges, on the group's threads.
void PartReads::resolve_kinds(SheetData& sheet, const std::vector<StoredKind>& kinds) {
  std::span<CellEntry> cells(sheet.cells);
  const size_t ranges = std::min<size_t>(threads_, cells.size() / kResolveRange);
  if (ranges <= 1) {
    resolve_shared_kinds(cells, kinds);
    return;
  }
  TaskGroup& tasks = group();
  const size_t each = cells.size() / ranges + 1;
  for (size_t at = 0; at < cells.size(); at += each) {
    std::span<CellEntry> range = cells.subspan(at, std::min(each, cells.size() - at));
    tasks.run([range, &kinds] { resolve_shared_kinds(range, kinds); });
  }
  tasks.wait();
}

namespace {

// A context made for each use of a sheet.
struct UseContexts {
  UseContexts(const SheetContext& base, const SharedStrings& strings)
      : kept(base), checked(base), measured(base) {
    checked.check_only = true;
    measured.check_only = measured.measure = true;
    kept.shared_strings = measured.shared_strings = &strings;  // a kept sheet past its budget is measured
  }
  const SheetContext& operator[](SheetUse use) const {
    return use == SheetUse::Kept ? kept : use == SheetUse::Checked ? checked : measured;
  }
  SheetContext kept, checked, measured;
};

}  // namespace

std::optional<ReaderError> PartReads::read_sheets(const std::vector<std::vector<std::string>>& sheet_parts,
                                                  const std::vector<SheetUse>& uses, const SheetContext& base,
                                                  std::vector<SheetMeasure>& measures) {
  std::vector<SheetData>& sheets = workbook_.sheets;
  uint64_t bytes = 0;
  for (const std::vector<std::string>& parts : sheet_parts)
    for (const std::string& name : parts) bytes += archive_.declared_size(name);
  std::vector<StoredKind> kinds;
  if (!shared_strings_in_task_) {
    kinds = shared_strings_kept_ ? shared_string_kinds(workbook_.shared_strings) : std::move(checked_kinds_);
    if (!worth_threads(bytes)) {
      SheetContext context = base;
      context.shared_kinds = &kinds;
      const UseContexts contexts(context, workbook_.shared_strings);
      for (size_t s = 0; s < sheets.size(); ++s) {
        SheetLinks links;
        if (std::optional<ReaderError> failure =
                read_sheet_parts(contexts[uses[s]], sheet_parts[s], sheets[s], links))
          return failure;
        if (links.measure.measured) measures[s] = std::move(links.measure);
      }
      return std::nullopt;
    }
  }

  // Every sheet in a task; while the shared strings are still being read, without their kinds.
  // A sheet is read in pieces only when it is twice its share of the threads
  // or more: sheets alike in size keep every thread busy each on its own.
  SheetContext context = base;
  context.pieces_from = std::max(base.pieces_from, 2 * bytes / threads_ + 1);
  context.shared_kinds = shared_strings_in_task_ ? nullptr : &kinds;
  context.kinds_when_read = shared_strings_in_task_ ? &kinds_read_ : nullptr;
  std::vector<SheetResult> results(sheets.size());
  const UseContexts contexts(context, workbook_.shared_strings);
  TaskGroup& tasks = group();
  {
    // The tasks use what this function holds: they end before it does.
    struct WaitAtEnd {
      TaskGroup& tasks;
      ~WaitAtEnd() { tasks.wait(); }
    } wait_at_end{tasks};
    for (size_t s = 0; s < sheets.size(); ++s)
      tasks.run([this, s, &sheet_context = contexts[uses[s]], &sheet_parts,
                 &results] { read_sheet(s, sheet_context, sheet_parts[s], results[s]); },
                &stops_[s + 1]);
  }
  if (shared_strings_failure_) return shared_strings_failure_;

  if (shared_strings_in_task_) kinds = std::move(late_kinds_);  // no task looks at them now
  SheetContext exact = base;
  exact.shared_kinds = &kinds;
  const UseContexts exact_contexts(exact, workbook_.shared_strings);
  for (size_t s = 0; s < sheets.size(); ++s) {
    SheetResult& result = results[s];
    if (result.stopped || result.links.shared_limit > kinds.size() || result.links.shared_repeated) {
      // Read again, here, with the kinds: an index naming no entry fails with
      // the count in its message, and of several in one cell the right one
      // stays. A sheet stopped (which an earlier failure should have kept
      // from being reached) is read whole.
      clear_sheet(sheets[s], result.links);
      if (std::optional<ReaderError> failure =
              read_sheet_parts(exact_contexts[uses[s]], sheet_parts[s], sheets[s], result.links))
        return failure;
      if (result.links.measure.measured) measures[s] = std::move(result.links.measure);
      continue;
    }
    if (result.failure) return std::move(result.failure);
    if (result.links.measure.measured) measures[s] = std::move(result.links.measure);
    // Unless the kinds came while the sheet was read and its task gave them.
    if (context.shared_kinds == nullptr && result.links.kinds_from != 0) resolve_kinds(sheets[s], kinds);
  }
  return std::nullopt;
}

}  // namespace gridspill
