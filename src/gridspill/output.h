// Buffered standard output and unbuffered standard error. A failed write is a
// fatal stop naming the stream and the system's error.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace gridspill {

// Appends to the standard output buffer, writing it out when full.
inline void write_standard_output(std::string_view text);
inline void write_standard_output(char byte);

// Writes out whatever the buffer holds.
void flush_standard_output();

// Flushes standard output, then writes `text` on standard error at once.
void write_standard_error(std::string_view text);

// Where the two streams go: descriptors 1 and 2 unless tests point them at a
// pipe or a file. Flushes what the buffer holds first.
void set_output_descriptors(int standard_output, int standard_error);

namespace output_detail {

// 256 KiB: few write calls per megabyte, and small enough to stay in cache.
constexpr size_t kBufferSize = size_t{256} << 10;

struct Buffer {
  size_t used = 0;
  char bytes[kBufferSize];
};
extern Buffer buffer;

// Flushes and appends `text`, writing a long text straight through.
void write_slow(std::string_view text);

}  // namespace output_detail

inline void write_standard_output(std::string_view text) {
  output_detail::Buffer& b = output_detail::buffer;
  if (text.size() <= output_detail::kBufferSize - b.used) {
    if (!text.empty()) std::memcpy(b.bytes + b.used, text.data(), text.size());
    b.used += text.size();
    return;
  }
  output_detail::write_slow(text);
}

inline void write_standard_output(char byte) {
  output_detail::Buffer& b = output_detail::buffer;
  if (b.used < output_detail::kBufferSize) {
    b.bytes[b.used++] = byte;
    return;
  }
  output_detail::write_slow(std::string_view(&byte, 1));
}

}  // namespace gridspill
