// The conversion: lists the sheets, or selects one and writes its rows as lines.
#pragma once

#include <optional>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/output.h"

namespace gridspill {

// Runs the whole conversion for `arguments`, writing to `out` as it goes.
// Returns the Error the user is to be told about, if any. A workbook that
// cannot be read, a failed write and running out of memory are fatal stops.
std::optional<Error> gridspill(const Arguments& arguments, Output& out);

}  // namespace gridspill
