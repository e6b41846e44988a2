// libFuzzer target: the C interface on the bytes of a workbook: opened from
// memory, then every sheet's rows pulled, under the defaults and under every
// option that walks more of the view, with the properties each row keeps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::pull_rows_through_api(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
