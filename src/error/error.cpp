// Display of Error and the fatal stop.
#include "error/error.h"

#include <cstdlib>

#include "platform/platform.h"
#include "text/control_notation.h"

namespace gridspill {

namespace {
void (*fatal_flush)(void*) = nullptr;
void* fatal_flush_context = nullptr;
thread_local unsigned stops_raise = 0;  // FatalStopsRaise scopes open on this thread
}  // namespace

FatalStopsRaise::FatalStopsRaise() { ++stops_raise; }
FatalStopsRaise::~FatalStopsRaise() { --stops_raise; }

// A message may carry names and texts read from the workbook: their control
// characters are shown, not sent, wherever standard error goes.
std::string display(const Error& error) {
  return "Error: " + control_notation(error.message, TabNotation::shown);
}

void set_fatal_stop_flush(void (*flush)(void* context), void* context) {
  fatal_flush = flush;
  fatal_flush_context = context;
}

void* fatal_stop_flush_context() { return fatal_flush_context; }

void fatal_stop(std::string_view message) {
  if (stops_raise > 0) throw FatalStop{std::string(message)};
  if (auto flush = fatal_flush) {
    fatal_flush = nullptr;  // a failing flush stops again without looping
    flush(fatal_flush_context);
  }
  std::string report = "gridspill: fatal: ";
  report += control_notation(message, TabNotation::shown);
  report += "\n";
  // Straight to the descriptor: the stop depends on no buffered stream. When
  // standard error is gone there is nothing left to tell.
  (void)platform::write_all(platform::kStandardError, report.data(), report.size());
  std::_Exit(101);
}

}  // namespace gridspill
