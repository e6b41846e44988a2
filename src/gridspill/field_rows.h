// The selected sheet's rows one at a time as field records, each field whole
// with its stored kind: the rows the library gives, from the same row walk
// (row_walk.h) as the lines the command line writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arguments/arguments.h"
#include "error/error.h"
#include "workbook/workbook.h"

namespace gridspill {

enum class FieldKind : uint8_t { Blank, Text, Number, Boolean, ErrorValue };

// One field: its text as the command line writes it before the checks that
// guard the line format (trimmed, line breaks and separators as stored).
struct RowField {
  const char* data = "";
  size_t size = 0;
  FieldKind kind = FieldKind::Blank;  // a position with no stored cell is Blank
  double number = 0;                  // Number: the stored double; Boolean: 1 or 0

  std::string_view text() const { return std::string_view(data, size); }
};

class FieldRows {
 public:
  // The rows of `sheet` under `arguments` (its conversion options: hidden,
  // merged fill, trim, skip rows; the text-format ones are not looked at),
  // or the Error of the checks before the first row. `arguments` and
  // `workbook` must outlive the result (its helper threads read them).
  static std::optional<Error> open(const Arguments& arguments, const Workbook& workbook,
                                   const SheetData& sheet, std::unique_ptr<FieldRows>& rows);
  ~FieldRows();

  // Moves to the next row; false after the last. The fields of the row before
  // are invalid from then on.
  bool next();

  uint32_t row() const;   // its sheet row number
  uint64_t line() const;  // its line's number, counted from 1 (sequential numbering)
  std::span<const RowField> fields() const;

  struct State;

 private:
  explicit FieldRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gridspill
