// libFuzzer target: the whole reader on the bytes of an archive, and a walk of the view
// it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::read_archive(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
