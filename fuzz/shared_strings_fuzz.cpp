// libFuzzer target: the bytes as the shared string part of a small workbook whose
// sheet refers to its first entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::read_shared_strings_part(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
