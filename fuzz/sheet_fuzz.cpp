// libFuzzer target: the bytes as the sheet part of a small workbook (stored, so they
// reach the sheet reader unchanged), read with and without the common-shape
// reading, which must agree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::read_sheet_part(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
