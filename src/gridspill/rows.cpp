// The conversion of the selected sheet, with the copy of the row loop that
// writes to a pipe or a file (row_loop.h), and the error naming a failed cell.
#include "gridspill/rows.h"

#include <string>

#include "gridspill/row_loop.h"
#include "workbook/reference.h"

namespace gridspill {

Error row_loop::field_error(const CellEntry& cell, FieldProblem problem) {
  std::string message =
      "Cell " + a1_reference(cell.column, cell.row, cell.column_absolute, cell.row_absolute);
  message += problem == FieldProblem::Separator
                 ? " contains separator char, use -r to choose a replacement char"
                 : " contains end of line string, use -R to choose a replacement string";
  return Error{std::move(message)};
}

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, Output& out) {
  if (out.device() == OutputDevice::terminal)
    return row_loop::write_sheet_to_terminal(arguments, workbook, sheet, out);
  return row_loop::write_sheet<OutputDevice::other>(arguments, workbook, sheet, out);
}

}  // namespace gridspill
