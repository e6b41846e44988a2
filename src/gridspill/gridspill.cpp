// The conversion function: read the workbook, then list its sheets or convert
// the selected one.
#include "gridspill/gridspill.h"

#include "gridspill/rows.h"
#include "gridspill/selection.h"
#include "workbook/read_workbook.h"

namespace gridspill {

std::optional<Error> gridspill(const Arguments& arguments, Output& out) {
  Workbook workbook;
  if (std::optional<ReaderError> failure = read_workbook(arguments.file, workbook)) {
    if (failure->kind == ReaderErrorKind::Stop) fatal_stop(failure->description);
    fatal_stop("Can't open " + arguments.file + ": " + failure->description);
  }
  if (arguments.list_worksheets) {
    write_listing(workbook, out);
    return std::nullopt;
  }
  const SheetData* sheet = select_sheet(workbook, arguments.worksheet);
  if (!sheet) return Error::make("cannot open sheet");
  return convert_sheet(arguments, workbook, *sheet, out);
}

}  // namespace gridspill
