// Cell references: the coordinate rule, the range rule, and A1 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// What the coordinate rule finds at the start of a text.
struct Coordinate {
  std::optional<uint32_t> column;
  std::optional<uint32_t> row;
  bool column_absolute = false;
  bool row_absolute = false;
};

Coordinate parse_coordinate(std::string_view text);

// The range rule; nullopt when the text holds two or more ":" (the caller
// stops with "Non-standard coordinate").
std::optional<MergedArea> parse_range(std::string_view text);

// Letters of a column number (1 gives A). Column 0 is a fatal stop.
std::string column_letters(uint32_t column);

// "$" marks where absolute, the letters, then the row in decimal.
std::string a1_reference(uint32_t column, uint32_t row, bool column_absolute, bool row_absolute);

}  // namespace gridspill
