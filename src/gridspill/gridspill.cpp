// The conversion function: read the workbook, then list its sheets or convert
// the selected one.
#include "gridspill/gridspill.h"

#include <new>

#include "gridspill/rows.h"
#include "gridspill/selection.h"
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

std::optional<Error> gridspill(const Arguments& arguments, Output& out) {
  Workbook workbook;
  // Every sheet is read and checked; only the one converted is kept, none when listing.
  ReadChoices choices;
  choices.kept_sheet = [&arguments](const Workbook& names) -> std::optional<size_t> {
    if (arguments.list_worksheets) return std::nullopt;
    return selected_position(names, arguments.worksheet);
  };
  if (std::optional<ReaderError> failure = read_workbook(arguments.file, workbook, choices)) {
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
