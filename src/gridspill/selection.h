// The first stage of the conversion: the listing of the worksheets, and the
// choice of the one sheet to convert, by exact name first, then by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gridspill/output.h"
#include "workbook/workbook.h"

namespace gridspill {

// Writes "Liste of worksheets :" and one line per sheet, " " + the position
// right-aligned in three characters + ": " + the name. When `out` is a
// terminal, the names' control characters are written in notation.
void write_listing(const Workbook& workbook, Output& out);

// The worksheet text read as a position: an optional "+", then ASCII digits,
// fitting 32 bits; nullopt for anything else.
std::optional<uint32_t> parse_position(std::string_view text);

// The sheet whose name is exactly `worksheet`, else the sheet at that
// position, else nullptr.
const SheetData* select_sheet(const Workbook& workbook, std::string_view worksheet);

}  // namespace gridspill
