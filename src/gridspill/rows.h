// The conversion of the selected sheet: the checks before the row loop, then
// every row from skip_rows + 1 to the last row written as a line.
#pragma once

#include <optional>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/output.h"
#include "workbook/workbook.h"

namespace gridspill {

// Writes the lines of `sheet` to `out` as they are made. Returns the first
// Error; what was written before it stays written. When `out` is a terminal,
// cell texts are written with their control characters in notation once
// checked, and so are the separator and the end of line (but for TAB and the
// line ends LF and CR LF); row numbers go out as they are.
std::optional<Error> convert_sheet(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, Output& out);

}  // namespace gridspill
