// libFuzzer target: classify_text, and the number text of a Number read back as the
// same double.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::classify_number(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
