// The conversion: lists the sheets, or selects one and writes its rows as lines.
#pragma once

#include <optional>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/output.h"
#include "workbook/read_workbook.h"

namespace gridspill {

// How the conversion has the workbook read: every sheet checked, the one
// selected kept, or measured to be streamed when its part is large for a
// memory budget of `budget_mib` MiB (0: streamed whenever it can be).
// `arguments` must outlive the choices.
ReadChoices read_choices(const Arguments& arguments, uint64_t budget_mib);
// The memory budget's part of those choices alone: every sheet kept unless
// past the budget of `budget_mib` MiB, then measured.
ReadChoices budget_choices(uint64_t budget_mib);

// Runs the whole conversion for `arguments`, writing to `out` as it goes.
// Returns the Error the user is to be told about, if any. A workbook that
// cannot be read, a failed write and running out of memory are fatal stops.
std::optional<Error> gridspill(const Arguments& arguments, Output& out);

}  // namespace gridspill
