// Listing the worksheets and selecting one.
#include "gridspill/selection.h"

#include <charconv>

#include "gridspill/output.h"
#include "text/decimal.h"

namespace gridspill {

void write_listing(const Workbook& workbook, OutputDevice device) {
  write_standard_output("Liste of worksheets :\n");
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    char number[24];
    char* end = std::to_chars(number, number + sizeof number, i).ptr;
    size_t digits = static_cast<size_t>(end - number);
    write_standard_output(' ');
    for (size_t pad = digits; pad < 3; ++pad) write_standard_output(' ');
    write_standard_output(std::string_view(number, digits));
    write_standard_output(": ");
    if (device == OutputDevice::terminal)
      write_standard_output_shown(workbook.sheets[i].name);
    else
      write_standard_output(workbook.sheets[i].name);
    write_standard_output('\n');
  }
}

std::optional<uint32_t> parse_position(std::string_view text) { return parse_u32(text); }

const SheetData* select_sheet(const Workbook& workbook, std::string_view worksheet) {
  for (const SheetData& sheet : workbook.sheets)
    if (sheet.name == worksheet) return &sheet;
  std::optional<uint32_t> position = parse_position(worksheet);
  if (position && *position < workbook.sheets.size()) return &workbook.sheets[*position];
  return nullptr;
}

}  // namespace gridspill
