// The standard output buffer and the write loops behind it. The buffer is
// flushed before the fatal stop reports and when the process exits.
#include "gridspill/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/error.h"
#include "text/control_notation.h"

namespace gridspill {

namespace output_detail {
Buffer buffer;
}  // namespace output_detail

namespace {

int output_descriptor = STDOUT_FILENO;
int error_descriptor = STDERR_FILENO;

// Writes all of `text` to `fd`, retrying short writes and EINTR. Returns the
// errno of a failure, or 0.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: treat as a failed device
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

[[noreturn]] void write_failed(std::string_view stream, int error) {
  std::string message = "Cannot write to ";
  message.append(stream);
  message += ": ";
  message += std::strerror(error);
  fatal_stop(message);
}

void write_output(const char* data, size_t size) {
  if (int error = write_all(output_descriptor, data, size)) write_failed("standard output", error);
}

// Registered before main runs: fatal_stop flushes first, and so does exit().
const bool registered = [] {
  set_fatal_stop_flush(flush_standard_output);
  std::atexit(flush_standard_output);
  return true;
}();

}  // namespace

void output_detail::write_slow(std::string_view text) {
  flush_standard_output();
  if (text.size() >= kBufferSize) {
    write_output(text.data(), text.size());
    return;
  }
  std::memcpy(buffer.bytes, text.data(), text.size());
  buffer.used = text.size();
}

void flush_standard_output() {
  (void)registered;
  size_t used = output_detail::buffer.used;
  // Emptied first: a failing write stops, and the stop's own flush must not retry it.
  output_detail::buffer.used = 0;
  if (used > 0) write_output(output_detail::buffer.bytes, used);
}

OutputDevice standard_output_device() {
  return ::isatty(output_descriptor) == 1 ? OutputDevice::terminal : OutputDevice::other;
}

void write_standard_output_shown(std::string_view text) {
  for_each_notated_piece(text, TabNotation::kept,
                         [](std::string_view piece) { write_standard_output(piece); });
}

void write_standard_error(std::string_view text) {
  flush_standard_output();
  if (int error = write_all(error_descriptor, text.data(), text.size()))
    write_failed("standard error", error);
}

void set_output_descriptors(int standard_output, int standard_error) {
  flush_standard_output();
  output_descriptor = standard_output;
  error_descriptor = standard_error;
}

}  // namespace gridspill
