// Display of Error, the fatal stop, and running out of memory as one.
#include "error/error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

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
  // One thread stops the process; another that stops meanwhile waits for its
  // end, so that the output is flushed once and one report is written. The
  // stopping thread may stop again (its flush failing) and goes on.
  static std::atomic<bool> stopping{false};
  thread_local bool this_thread_stops = false;
  if (!this_thread_stops) {
    this_thread_stops = true;
    if (stopping.exchange(true))
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (auto flush = fatal_flush) {
    fatal_flush = nullptr;  // a failing flush stops again without looping
    flush(fatal_flush_context);
  }
  // Built on the stack and written straight to the descriptor: the stop
  // depends on no buffered stream and no free memory. A long report goes in
  // several writes. When standard error is gone there is nothing left to tell.
  char report[1024];
  size_t used = 0;
  auto put = [&](std::string_view piece) {
    while (!piece.empty()) {
      if (used == sizeof report) {
        (void)platform::write_all(platform::kStandardError, report, used);
        used = 0;
      }
      const size_t n = std::min(piece.size(), sizeof report - used);
      std::memcpy(report + used, piece.data(), n);
      used += n;
      piece.remove_prefix(n);
    }
  };
  put("gridspill: fatal: ");
  for_each_notated_piece(message, TabNotation::shown, put);
  put("\n");
  (void)platform::write_all(platform::kStandardError, report, used);
  std::_Exit(101);
}

void out_of_memory_stop(std::string_view doing) {
  char message[256];
  const int n = std::snprintf(message, sizeof message, "%s (os error %d, out of memory)%s%.*s",
                              std::strerror(ENOMEM), ENOMEM, doing.empty() ? "" : " ",
                              static_cast<int>(std::min<size_t>(doing.size(), 128)), doing.data());
  const std::string_view text(message, std::min(static_cast<size_t>(std::max(n, 0)), sizeof message - 1));
  if (stops_raise > 0) throw FatalStop{std::string(text), true};
  fatal_stop(text);
}

namespace {

std::terminate_handler runtime_terminate = nullptr;

// The handler std::terminate runs: entered for an uncaught exception (on any
// thread, or out of a function that throws nothing), the exception is the one
// current_exception() gives.
[[noreturn]] void terminate_unless_out_of_memory() {
  if (std::exception_ptr exception = std::current_exception()) {
    try {
      std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
      out_of_memory_stop();
    } catch (...) {
    }
  }
  if (runtime_terminate) runtime_terminate();
  std::abort();
}

}  // namespace

void stop_on_uncaught_out_of_memory() {
  std::terminate_handler previous = std::set_terminate(terminate_unless_out_of_memory);
  if (previous != terminate_unless_out_of_memory) runtime_terminate = previous;
}

}  // namespace gridspill
