// Output: the buffer every written byte goes through, and where it empties:
// standard output (with standard error beside it), or a text in memory. A
// failed write is a fatal stop naming the stream and the system's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace gridspill {

// Where standard output goes, decided once per run: on a terminal, texts read
// from the workbook are written with their control characters in notation.
enum class OutputDevice : uint8_t { other, terminal };

class Output {
 public:
  // 256 KiB: few write calls per megabyte, and small enough to stay in cache.
  static constexpr size_t kBufferSize = size_t{256} << 10;

  // The process's standard output and standard error; the device is asked of
  // the system here, once.
  static Output standard_streams();

  // Writes to the descriptors given (tests point them at a failing device).
  Output(int output_descriptor, int error_descriptor, OutputDevice device);

  // Keeps what is written in memory, both streams in one text in the order
  // written (text()). The buffer fills and empties as for a descriptor.
  static Output in_memory(OutputDevice device = OutputDevice::other);

  // Hands each emptying of the buffer to `drain` (a range of rows formatted
  // apart passes its bytes on while it goes). write_error is not for it.
  using Drain = void (*)(void* context, std::string_view bytes);
  Output(Drain drain, void* context, OutputDevice device);

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Writes out what the buffer still holds, and ends flush_on_fatal_stop().
  ~Output();

  OutputDevice device() const { return device_; }

  // Appends to the buffer, writing it out when full.
  void write(std::string_view text);
  void write(char byte);

  // Room for `size` bytes (at most kBufferSize) at the end of the buffer,
  // flushing first when it lacks them: a number is formatted in place, not
  // copied. commit(end) then keeps the bytes up to `end`.
  char* room(size_t size);
  void commit(const char* end) { used_ = static_cast<size_t>(end - bytes_.get()); }

  // Appends `text` with its control characters, TAB excepted, in notation
  // (text/control_notation.h): the writer of workbook texts on a terminal.
  void write_shown(std::string_view text);

  // Writes out whatever the buffer holds.
  void flush();

  // A block made elsewhere (a range of rows formatted apart): copied into the
  // buffer when short, else written out at once after what the buffer holds.
  void write_block(std::string_view block);

  // Flushes, then writes `text` on standard error at once.
  void write_error(std::string_view text);

  // In memory: everything written so far (the buffer flushed first).
  const std::string& text();
  // In memory: what the buffer has emptied so far, and what it holds now;
  // together, in this order, everything written.
  std::string_view emptied() const { return memory_; }
  std::string_view buffered() const { return std::string_view(bytes_.get(), used_); }
  // In memory: forgets everything written, keeping the memory for reuse.
  void clear() {
    used_ = 0;
    memory_.clear();
  }

  // Until this output is destroyed, fatal_stop flushes it before it reports,
  // so what was written stays written and comes before the report.
  void flush_on_fatal_stop();

 private:
  static constexpr int kInMemory = -1;
  static constexpr int kDrained = -2;

  // Flushes and appends `text`, writing a long text straight through.
  void write_slow(std::string_view text);
  // Where the buffer empties: the output descriptor, memory_, or drain_.
  void drain(const char* data, size_t size);

  std::unique_ptr<char[]> bytes_;
  size_t used_ = 0;
  int output_descriptor_;
  int error_descriptor_;
  OutputDevice device_;
  std::string memory_;
  Drain drain_ = nullptr;
  void* drain_context_ = nullptr;
};

inline void Output::write(std::string_view text) {
  const size_t n = text.size();
  if (n <= kBufferSize - used_) {
    char* to = bytes_.get() + used_;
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
    used_ += n;
    return;
  }
  write_slow(text);
}

inline void Output::write(char byte) {
  if (used_ < kBufferSize) {
    bytes_[used_++] = byte;
    return;
  }
  write_slow(std::string_view(&byte, 1));
}

inline char* Output::room(size_t size) {
  if (size > kBufferSize - used_) flush();
  return bytes_.get() + used_;
}

}  // namespace gridspill
