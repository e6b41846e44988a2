// The copy of the row loop that writes to a terminal: cell texts go through
// the notation of control characters (row_loop.h says why it is apart).
#include "gridspill/row_loop.h"

namespace gridspill {

std::optional<Error> row_loop::write_sheet_to_terminal(const Arguments& arguments, const Workbook& workbook,
                                                       const SheetData& sheet, Output& out) {
  if (is_streamed(workbook, sheet))
    return write_streamed<OutputDevice::terminal>(arguments, workbook, sheet, out);
  return write_sheet<OutputDevice::terminal>(arguments, workbook, sheet, out);
}

}  // namespace gridspill
