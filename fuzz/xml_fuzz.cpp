// libFuzzer target: the XML tokenizer, a whole document in memory against the same bytes
// arriving in small pieces, tokenized to the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gridspill::fuzz::require(
      gridspill::fuzz::tokenize_document(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
