// The first stage of the conversion: the listing of the worksheets, and the
// choice of the one sheet to convert, by exact name first, then by position.
#pragma once

#include <cstddef>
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

// The position of the sheet whose name is exactly `worksheet`, else that
// position when there is such a sheet, else none. Reads the names alone.
std::optional<size_t> selected_position(const Workbook& workbook, std::string_view worksheet);

// The sheet selected_position gives, or nullptr.
const SheetData* select_sheet(const Workbook& workbook, std::string_view worksheet);

}  // namespace gridspill
