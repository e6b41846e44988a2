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

std::optional<Error> row_loop::plan_loop(const Arguments& arguments, const Workbook& workbook,
                                         const SheetData& sheet, LoopPlan& plan) {
  plan.extent = find_extent(workbook, sheet);
  plan.columns =
      visible_columns(sheet.columns, plan.extent.last_column, keeps_hidden_columns(arguments.include_hidden));
  append_utf8(plan.separator, arguments.separator);
  plan.empty_line = empty_row_line(plan.separator, plan.columns.size(), arguments.end_of_line);
  if (plan.extent.last_row < arguments.skip_rows)
    return Error::make("Number of rows < number of rows to skip");
  return std::nullopt;
}

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, Output& out) {
  if (out.device() == OutputDevice::terminal)
    return row_loop::write_sheet_to_terminal(arguments, workbook, sheet, out);
  return row_loop::write_sheet<OutputDevice::other>(arguments, workbook, sheet, out);
}

}  // namespace gridspill
