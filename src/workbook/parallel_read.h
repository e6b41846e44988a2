// The shared strings and the sheets of a workbook, read one after another or,
// with threads to spare and parts large enough, at the same time: with the
// same view and the same failure either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workbook/archive.h"
#include "workbook/parts.h"
#include "workbook/read_workbook.h"
#include "workbook/sheet_reader.h"
#include "workbook/workbook.h"

namespace gridspill {

class TaskGroup;

// What a sheet's reading keeps: nothing (it is checked), everything, or its
// records and a measure of its cells (SheetContext::measure).
enum class SheetUse : uint8_t { Checked, Kept, Measured };

// Used in the reading order: start_shared_strings (when the part is there),
// then any of fail_after_shared_strings for the parts read between, then
// read_sheets. The order of failures is that of reading everything on one
// thread: the shared strings, the parts between, then each sheet's parts and
// its finish, sheet by sheet. A failing task raises the stop flags of the tasks
// after it, which end at their next chunk; those before it go on, as one of
// them may fail first in that order.
class PartReads {
 public:
  PartReads(const Archive& archive, Workbook& workbook);
  ~PartReads();  // waits for every task
  PartReads(const PartReads&) = delete;
  PartReads& operator=(const PartReads&) = delete;

  // Reads the shared string part `part` into the workbook (read_shared_strings
  // says what `common_shapes` does), or, without `keep`, checks it only (for
  // a read that keeps no sheet): now, giving its failure, or in a task beside
  // what follows (then nullopt; the failure comes later).
  std::optional<ReaderError> start_shared_strings(const std::string& part, bool common_shapes, bool keep);

  // `failure` of a part read after the shared strings, or the shared strings'
  // own failure, which comes first.
  ReaderError fail_after_shared_strings(ReaderError failure);

  // Reads each sheet's parts into it, then finishes it. `sheet_parts[s]` are
  // the parts of workbook.sheets[s], all present, read as `uses[s]` says. The
  // measure of sheet s, Measured or kept past its budget, goes to
  // `measures[s]`; when its cells could not be measured (SheetMeasure::measured
  // false) it is read again, kept. REQUIRES: one measure a sheet.
  std::optional<ReaderError> read_sheets(const std::vector<std::vector<std::string>>& sheet_parts,
                                         const std::vector<SheetUse>& uses, const SheetContext& context,
                                         std::vector<SheetMeasure>& measures);

 private:
  struct SheetResult {
    SheetLinks links;
    std::optional<ReaderError> failure;
    bool stopped = false;
  };

  TaskGroup& group();
  bool worth_threads(uint64_t bytes) const;
  // Records the failure of the task at `position` (0 the shared strings, s + 1 sheet s).
  void record(size_t position, std::optional<ReaderError>& slot, ReaderError failure);
  void read_sheet(size_t s, const SheetContext& context, const std::vector<std::string>& parts,
                  SheetResult& result);
  std::optional<ReaderError> wait_for_shared_strings();
  void resolve_kinds(SheetData& sheet, const std::vector<StoredKind>& kinds);

  const Archive& archive_;
  Workbook& workbook_;
  const unsigned threads_;
  std::unique_ptr<std::atomic<bool>[]> stops_;  // per position, raised when one before it failed
  std::unique_ptr<TaskGroup> group_;            // after stops_: ends first
  size_t positions_ = 0;
  std::atomic<size_t> first_failed_;  // the earliest position that failed so far
  bool shared_strings_in_task_ = false;
  std::string shared_strings_part_;
  std::optional<ReaderError> shared_strings_failure_;
  bool shared_strings_kept_ = true;
  std::vector<StoredKind> checked_kinds_;  // the kinds of a table checked, not kept
  // The shared strings' kinds, made by their task when they are read, and
  // where the sheets' readings find them (null until then).
  std::vector<StoredKind> late_kinds_;
  std::atomic<const std::vector<StoredKind>*> kinds_read_{nullptr};
};

}  // namespace gridspill
