// libFuzzer target: the number text of doubles given by their bit patterns,
// eight input bytes each, against the library's shortest digits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::number_texts_of_bits(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
