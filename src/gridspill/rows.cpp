// The conversion of the selected sheet, with the copy of the row loop that
// writes to a pipe or a file (row_loop.h), and the error naming a failed cell.
#include "gridspill/rows.h"

#include <optional>
#include <string>

#include "gridspill/row_loop.h"
#include "workbook/reference.h"

namespace gridspill {

Error row_loop::field_error(const CellEntry& cell, FieldProblem problem) {
  std::optional<std::string> reference =
      a1_reference(cell.column, cell.row, cell.column_absolute, cell.row_absolute);
  // Column 0 has no letters; the reader stores none, so this stop guards the view's rule.
  if (!reference) fatal_stop("Column number starts from 1.");
  std::string message = "Cell " + *reference;
  message += problem == FieldProblem::Separator
                 ? " contains separator char, use -r to choose a replacement char"
                 : " contains end of line string, use -R to choose a replacement string";
  return Error{std::move(message)};
}

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, OutputDevice device) {
  if (device == OutputDevice::terminal) return row_loop::write_sheet_to_terminal(arguments, workbook, sheet);
  return row_loop::write_sheet<OutputDevice::other>(arguments, workbook, sheet);
}

}  // namespace gridspill
