// ReaderError: how a read of the workbook fails, for every layer of the reader
// from the archive up; the reader hands it back and never stops the program.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace gridspill
