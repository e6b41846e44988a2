// read_workbook: from the path of an .xlsx file to the complete Workbook view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

enum class ReaderErrorKind : uint8_t {
  Io,         // the file cannot be opened or read
  Archive,    // not a ZIP archive, a missing part, a damaged entry
  Malformed,  // content that breaks the workbook's rules
  Stop,       // a stop inside the reader: description is the whole message
};

// The failure of read_workbook. The description begins with its kind ("I/O
// error", "Invalid Zip archive" or "Zip archive error", "Malformed workbook"),
// except for Stop, whose description is the stop's own message ("Error at
// position 12: ...", "Error: Could not find c end element", "Non-standard
// coordinate"): the caller makes the fatal stop, the reader never does.
struct ReaderError {
  ReaderErrorKind kind;
  std::string description;
};

// Reads the workbook at `path` (opened read-only) into `workbook`. Returns the
// failure, if any; `workbook` is then in an unspecified state.
std::optional<ReaderError> read_workbook(const std::string& path, Workbook& workbook);

// The same from the bytes of an archive in memory (tests and fuzzing).
std::optional<ReaderError> read_workbook_from_memory(std::string_view bytes, Workbook& workbook);

}  // namespace gridspill
