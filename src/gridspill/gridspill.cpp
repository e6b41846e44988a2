// The conversion function: read the workbook, then list its sheets or convert
// the selected one.
#include "gridspill/gridspill.h"

#include <new>

#include "gridspill/rows.h"
#include "gridspill/selection.h"
#include "platform/memory_budget.h"
#include "workbook/read_workbook.h"
#include "workbook/release.h"

namespace gridspill {

namespace {

std::optional<Error> list_or_convert(const Arguments& arguments, Workbook& workbook, Output& out) {
  if (arguments.list_worksheets) {
    write_listing(workbook, out);
    release_workbook(workbook);
    return std::nullopt;
  }
  const SheetData* sheet = select_sheet(workbook, arguments.worksheet);
  if (!sheet) return Error::make("cannot open sheet");
  std::optional<Error> error = convert_sheet(arguments, workbook, *sheet, out);
  release_workbook(workbook);  // the output holds copies: nothing views the workbook now
  return error;
}

}  // namespace

ReadChoices budget_choices(uint64_t budget_mib) {
  ReadChoices choices;
  // A sheet part holds some twice the bytes its cells take in memory (mixed
  // columns: 44 bytes of XML a cell, 16 to 20 in memory): one larger than
  // twice the budget is measured, then read again as its lines are written.
  // One declared smaller is measured instead once its cells pass the budget.
  choices.stream_from = budget_mib > (UINT64_MAX >> 21) ? UINT64_MAX : budget_mib << 21;
  choices.keep_at_most = budget_mib > (UINT64_MAX >> 20) ? UINT64_MAX : budget_mib << 20;
  return choices;
}

ReadChoices read_choices(const Arguments& arguments, uint64_t budget_mib) {
  // Every sheet is read and checked; only the one converted is kept, none when listing.
  ReadChoices choices = budget_choices(budget_mib);
  choices.kept_sheet = [&arguments](const Workbook& names) -> std::optional<size_t> {
    if (arguments.list_worksheets) return std::nullopt;
    return selected_position(names, arguments.worksheet);
  };
  return choices;
}

std::optional<Error> gridspill(const Arguments& arguments, Output& out) {
  Workbook workbook;
  if (std::optional<ReaderError> failure =
          read_workbook(arguments.file, workbook, read_choices(arguments, memory_budget_mib()))) {
    if (failure->kind == ReaderErrorKind::Stop) fatal_stop(failure->description);
    fatal_stop("Can't open " + arguments.file + ": " + failure->description);
  }
  // Past the read, running out of memory, on whatever thread (the row loop
  // hands its helpers' failure to this one), stops as it does in the read.
  try {
    return list_or_convert(arguments, workbook, out);
  } catch (const std::bad_alloc&) {
    out_of_memory_stop(arguments.list_worksheets ? "while listing the worksheets"
                                                 : "while converting the sheet");
  }
}

}  // namespace gridspill
