// The selected sheet's rows one at a time as field records, each field whole
// with its stored kind: the rows the library gives, from the same row walk
// (row_walk.h) as the lines the command line writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

  // Writes `rows` whole rows, their fields back to back in `fields`, as bytes
  // appended to `out` (a binding's batch of rows).
  using BatchFormat = std::function<void(std::span<const RowField> fields, size_t rows, std::string& out)>;
  // The rows made ahead on helper threads (a sheet in memory, large enough)
  // are from now on also formatted by `format` there, under `key` (nonzero),
  // so that the caller takes them formatted. Nothing for rows made otherwise.
  void format_ahead(uint32_t key, std::shared_ptr<const BatchFormat> format);
  // When every row of the batch given from was given (or none was), and the
  // next batch made ahead was formatted under `key`: moves past its rows,
  // giving their bytes (valid until the next call) and count; else false,
  // and next() gives the next row.
  bool next_formatted(uint32_t key, std::string_view& bytes, size_t& rows);

  uint32_t row() const;   // its sheet row number
  uint64_t line() const;  // its line's number, counted from 1 (sequential numbering)
  std::span<const RowField> fields() const;

  struct State;

 private:
  explicit FieldRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gridspill
