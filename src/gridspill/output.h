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

// Room for `size` bytes (at most 64 KiB) at the end of the buffer, flushing
// first when it lacks them: a number is formatted in place, not copied.
// commit_standard_output(end) then keeps the bytes up to `end`.
inline char* standard_output_room(size_t size);
inline void commit_standard_output(const char* end);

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

inline char* standard_output_room(size_t size) {
  output_detail::Buffer& b = output_detail::buffer;
  if (size > output_detail::kBufferSize - b.used) flush_standard_output();
  return b.bytes + b.used;
}

inline void commit_standard_output(const char* end) {
  output_detail::Buffer& b = output_detail::buffer;
  b.used = static_cast<size_t>(end - b.bytes);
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
