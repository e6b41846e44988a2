// libFuzzer target: the C interface on the bytes of a workbook: opened from
// memory, then every sheet's rows pulled, under the defaults and under every
// option that walks more of the view, with the properties each row keeps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/gridspill.h"
#include "harness.h"

namespace {

// A sheet whose extent reaches row 4294967295 or column XFD from a few bytes
// has that many rows or fields: pull a bounded number of fields, enough for
// every stored cell of an input this size.
constexpr size_t kFieldLimit = size_t{1} << 16;

std::string pull_rows(gridspill_workbook* workbook, size_t position, const gridspill_options& options) {
  gridspill_rows* rows = nullptr;
  const gridspill_status opened = gridspill_open_rows_at(workbook, position, &options, &rows);
  if (opened == GRIDSPILL_TOO_FEW_ROWS) return std::strlen(gridspill_message()) > 0 ? "" : "no message";
  if (opened != GRIDSPILL_OK) return "a read workbook's sheet failed to open: " + std::to_string(opened);
  gridspill_row row;
  size_t count = 0, fields = 0, pulled = 0;
  uint32_t last = 0;
  gridspill_status status = GRIDSPILL_DONE;
  while (pulled < kFieldLimit && (status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    if (count > 0 && (row.row <= last || row.field_count != fields))
      return "rows not ascending or not of one width";
    if (row.line != count + 1) return "line numbers not consecutive";
    last = row.row;
    fields = row.field_count;
    pulled += fields + 1;
    for (size_t i = 0; i < row.field_count; ++i) {
      const gridspill_field& field = row.fields[i];
      const std::string_view text(field.text, field.length);
      if (field.kind == GRIDSPILL_NUMBER) {
        char digits[512];  // a number's text is at most 343 bytes
        if (text.size() >= sizeof digits)
          return "a number's text of " + std::to_string(text.size()) + " bytes";
        std::memcpy(digits, text.data(), text.size());
        digits[text.size()] = '\0';
        const double parsed = std::strtod(digits, nullptr);
        if (!(parsed == field.number || (std::isnan(parsed) && std::isnan(field.number)) ||
              (text == "inf" && field.number == HUGE_VAL) || (text == "-inf" && field.number == -HUGE_VAL)))
          return "a number's text " + std::string(text) + " is not its double";
      } else if (field.kind == GRIDSPILL_BOOLEAN) {
        if (text != (field.number != 0 ? "true" : "false")) return "a boolean's text is " + std::string(text);
      } else if ((field.kind == GRIDSPILL_BLANK || field.kind == GRIDSPILL_ERROR) && !text.empty()) {
        return "a blank or an error with a text";
      }
    }
    ++count;
  }
  gridspill_close_rows(rows);
  if (status != GRIDSPILL_ROW && status != GRIDSPILL_DONE) return "a row failed: " + std::to_string(status);
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill_options options;
  gridspill_options_init(&options);
  options.threads = 1 + size % 3;
  gridspill_workbook* workbook = nullptr;
  const gridspill_status status = gridspill_open_bytes(data, size, &options, &workbook);
  if (status != GRIDSPILL_OK) {
    gridspill::fuzz::require(workbook != nullptr ? "a failed open gave a handle" : "");
    gridspill::fuzz::require(status == GRIDSPILL_UNREADABLE || status == GRIDSPILL_OUT_OF_MEMORY ||
                                     status == GRIDSPILL_STOPPED
                                 ? ""
                                 : "an open failed with status " + std::to_string(status));
    gridspill::fuzz::require(std::strlen(gridspill_message()) > 0 ? "" : "a failure without a message");
    return 0;
  }
  gridspill_options walking = options;
  walking.include_hidden = GRIDSPILL_HIDDEN_BOTH;
  walking.fill_merged = GRIDSPILL_FILL_BOTH;
  walking.trim = GRIDSPILL_TRIM_BOTH;
  for (size_t position = 0; position < gridspill_sheet_count(workbook); ++position) {
    gridspill::fuzz::require(pull_rows(workbook, position, options));
    gridspill::fuzz::require(pull_rows(workbook, position, walking));
  }
  gridspill_close(workbook);
  return 0;
}
