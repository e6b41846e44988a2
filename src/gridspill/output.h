// Buffered standard output and unbuffered standard error. A failed write is a
// fatal stop naming the stream and the system's error.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Where standard output goes, decided once per run: on a terminal, texts read
// from the workbook are written with their control characters in notation.
enum class OutputDevice : uint8_t { other, terminal };
OutputDevice standard_output_device();

// Appends `text` with its control characters, TAB excepted, in notation
// (text/control_notation.h): the writer of workbook texts on a terminal.
void write_standard_output_shown(std::string_view text);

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
  const size_t n = text.size();
  if (n <= output_detail::kBufferSize - b.used) {
    char* to = b.bytes + b.used;
    const char* from = text.data();
    // Fields are short: two overlapping fixed-size copies instead of a call
    // to memmove (a tenth of the conversion's time).
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      std::memcpy(to, from, n);
    }
    b.used += n;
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
