// Placeholder until the reader lands.
#include "workbook/read_workbook.h"
namespace gridspill {
std::optional<ReaderError> read_workbook(const std::string&, Workbook&) {
  return ReaderError{ReaderErrorKind::Io, "I/O error: not built yet"};
}
std::optional<ReaderError> read_workbook_from_memory(std::string_view, Workbook&) {
  return ReaderError{ReaderErrorKind::Io, "I/O error: not built yet"};
}
}  // namespace gridspill
