// The conversion of the selected sheet, with the copy of the row loop that
// writes to a pipe or a file (row_loop.h), and the error naming a failed cell.
#include "gridspill/rows.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridspill/row_loop.h"
#include "text/control_notation.h"
#include "workbook/reference.h"
#include "workbook/sheet_stream.h"

namespace gridspill {

namespace {

// LoopPlan::shared_passes: one clean of every entry's text, with the loop's
// own cleaner, so that the row loop's field of an entry marked passing is what
// cleaning would have given. Built for sheets of four cells an entry or more.
std::vector<uint8_t> shared_passes(const Arguments& arguments, const SharedStrings& strings, uint64_t cells,
                                   std::string_view separator) {
  std::vector<uint8_t> passes;
  if (strings.entries.empty() || cells / 4 < strings.entries.size()) return passes;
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

// The end of line as written on a terminal: its control characters in the
// notation of cell texts, but for the line ends it makes, LF and CR LF.
std::string shown_end_of_line(std::string_view end_of_line) {
  std::string shown;
  auto append = [&shown](std::string_view piece) { shown.append(piece); };
  for (size_t at = 0; at <= end_of_line.size();) {
    const size_t line_feed = std::min(end_of_line.find('\n', at), end_of_line.size());
    size_t text_end = line_feed;  // where the line end, LF or CR LF, starts
    if (line_feed < end_of_line.size() && line_feed > at && end_of_line[line_feed - 1] == '\r') --text_end;
    for_each_notated_piece(end_of_line.substr(at, text_end - at), TabNotation::kept, append);
    if (line_feed < end_of_line.size()) shown.append(end_of_line.substr(text_end, line_feed + 1 - text_end));
    at = line_feed + 1;
  }
  return shown;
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
                                         const SheetData& sheet, OutputDevice device, LoopPlan& plan,
                                         bool for_text) {
  uint64_t cells = sheet.cells.size();
  if (is_streamed(workbook, sheet)) {  // its cells are not in the view: measured
    measured_extent(workbook.stream->measure, workbook.shared_strings, plan.extent.last_column,
                    plan.extent.last_row);
    cells = workbook.stream->measure.cells;
  } else {
    plan.extent = find_extent(workbook, sheet);
  }
  plan.columns =
      visible_columns(sheet.columns, plan.extent.last_column, keeps_hidden_columns(arguments.include_hidden));
  append_utf8(plan.separator, arguments.separator);
  // Decided here, once: the row loop writes these as they are, one write each.
  if (device == OutputDevice::terminal) {
    plan.written_separator = control_notation(plan.separator, TabNotation::kept);
    plan.end_of_line = shown_end_of_line(arguments.end_of_line);
  } else {
    plan.written_separator = plan.separator;
    plan.end_of_line = arguments.end_of_line;
  }
  plan.empty_line = empty_row_line(plan.written_separator, plan.columns.size(), plan.end_of_line);
  if (plan.extent.last_row < arguments.skip_rows)
    return Error::make("Number of rows < number of rows to skip");
  if (for_text) plan.shared_passes = shared_passes(arguments, workbook.shared_strings, cells, plan.separator);
  plan.merged = MergedAreas(sheet, arguments.fill_merged_cells, plan.extent.last_column);
  return std::nullopt;
}

std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, Output& out) {
  if (out.device() == OutputDevice::terminal)
    return row_loop::write_sheet_to_terminal(arguments, workbook, sheet, out);
  if (is_streamed(workbook, sheet))
    return row_loop::write_streamed<OutputDevice::other>(arguments, workbook, sheet, out);
  return row_loop::write_sheet<OutputDevice::other>(arguments, workbook, sheet, out);
}

}  // namespace gridspill
