// libFuzzer target: the command-line parse (the pure one, which never writes or
// exits), and the record it gives written back and parsed again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::parse_arguments(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
