// The conversion function: read the workbook, then list its sheets or convert
// the selected one.
#include "gridspill/gridspill.h"

#include "gridspill/rows.h"
#include "gridspill/selection.h"
#include "workbook/read_workbook.h"
#include "workbook/release.h"

namespace gridspill {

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

}  // namespace gridspill
