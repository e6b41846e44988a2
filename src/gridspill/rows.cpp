// The conversion of the selected sheet, with the copy of the row loop that
// writes to a pipe or a file (row_loop.h), and the error naming a failed cell.
#include "gridspill/rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridspill/row_loop.h"
#include "workbook/reference.h"

namespace gridspill {

namespace {

// LoopPlan::shared_passes: one clean of every entry's text, with the loop's
// own cleaner, so that the row loop's field of an entry marked passing is what
// cleaning would have given. Built for sheets of four cells an entry or more.
std::vector<uint8_t> shared_passes(const Arguments& arguments, const SharedStrings& strings,
                                   const SheetData& sheet, std::string_view separator) {
  std::vector<uint8_t> passes;
  if (strings.entries.empty() || sheet.cells.size() / 4 < strings.entries.size()) return passes;
  FieldCleaner cleaner(arguments, separator);
  passes.resize(strings.entries.size());
  for (size_t i = 0; i < strings.entries.size(); ++i) {
    const std::string_view text = entry_text(strings, i);
    std::string_view field;
    passes[i] = cleaner.clean(text, field) == FieldProblem::None && field.data() == text.data() &&
                field.size() == text.size();
  }
  return passes;
}

}  // namespace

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
  plan.shared_passes = shared_passes(arguments, workbook.shared_strings, sheet, plan.separator);
  return std::nullopt;
}

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, Output& out) {
  if (out.device() == OutputDevice::terminal)
    return row_loop::write_sheet_to_terminal(arguments, workbook, sheet, out);
  return row_loop::write_sheet<OutputDevice::other>(arguments, workbook, sheet, out);
}

}  // namespace gridspill
