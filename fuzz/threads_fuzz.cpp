// libFuzzer target: the bytes as the sheet part of a small workbook, read on one
// thread and on three with every part handed on in pieces of a few bytes; the
// two reads must give the same view or the same failure.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "harness.h"

// Under ThreadSanitizer a report ends the process through libFuzzer's death
// callback, which names the input through a stringstream. A first use of the
// C locale there waits for a lock the report holds, and the process hangs:
// used once here, the locale is ready before any report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ostringstream warm;
  warm << 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(gridspill::fuzz::read_sheet_part_on_threads(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
