// Listing the worksheets and selecting one.
#include "gridspill/selection.h"

#include <charconv>

#include "gridspill/output.h"
#include "text/decimal.h"

namespace gridspill {

// Prints each sheet under its zero-based index and turns the worksheet text back into such an
// index. select_sheet relies on selected_position, which compares names before it calls
// parse_position.
void write_listing(const Workbook& workbook, Output& out) {
  out.write("Liste of worksheets :\n");
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    char number[24];
    // A 64-bit index has at most 20 digits, so the buffer always suffices and the error code needs
    // no check.
    char* end = std::to_chars(number, number + sizeof number, i).ptr;
    size_t digits = static_cast<size_t>(end - number);
    out.write(' ');
    // Index 7 gets two pad spaces, 12 one, 100 and above none.
    for (size_t pad = digits; pad < 3; ++pad) out.write(' ');
    out.write(std::string_view(number, digits));
    out.write(": ");
    if (out.device() == OutputDevice::terminal)
      out.write_shown(workbook.sheets[i].name);
    else
      out.write(workbook.sheets[i].name);
    out.write('\n');
  }
}

std::optional<uint32_t> parse_position(std::string_view text) { return parse_u32(text); }

std::optional<size_t> selected_position(const Workbook& workbook, std::string_view worksheet) {
  for (size_t i = 0; i < workbook.sheets.size(); ++i)
    if (workbook.sheets[i].name == worksheet) return i;
  // With a sheet named "2", the text 2 never gets here.
  std::optional<uint32_t> position = parse_position(worksheet);
  if (position && *position < workbook.sheets.size()) return *position;
  return std::nullopt;
}

const SheetData* select_sheet(const Workbook& workbook, std::string_view worksheet) {
  std::optional<size_t> position = selected_position(workbook, worksheet);
  // Points into the workbook, which must outlive it.
  return position ? &workbook.sheets[*position] : nullptr;
}

}  // namespace gridspill
