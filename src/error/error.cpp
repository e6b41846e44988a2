// Display of Error and the fatal stop.
#include "error/error.h"

#include <unistd.h>

#include <cstdlib>

#include "text/control_notation.h"

namespace gridspill {

namespace {
void (*fatal_flush)() = nullptr;

// Raw write loop: the stop must not depend on any buffered stream.
void write_all_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;  // standard error is gone: nothing left to tell
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

// A message may carry names and texts read from the workbook: their control
// characters are shown, not sent, wherever standard error goes.
std::string display(const Error& error) {
  return "Error: " + control_notation(error.message, TabNotation::shown);
}

void set_fatal_stop_flush(void (*flush)()) { fatal_flush = flush; }

void fatal_stop(std::string_view message) {
  if (auto flush = fatal_flush) {
    fatal_flush = nullptr;  // a failing flush stops again without looping
    flush();
  }
  std::string report = "gridspill: fatal: ";
  report += control_notation(message, TabNotation::shown);
  report += "\n";
  write_all_stderr(report);
  std::_Exit(101);
}

}  // namespace gridspill
